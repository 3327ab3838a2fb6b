# The desktop window, optional at build time: GTK 3 draws the controller
# window; WebKitGTK 4.1 builds the companion web-view library
# orvane_webview.so beside the executable. Without them the program still
# builds, and shows its controller text on standard output.
option(TENDARO_DESKTOP_WINDOW "Build the desktop window when GTK 3 is installed" ON)

set(TENDARO_HAVE_GTK OFF)
if(TENDARO_DESKTOP_WINDOW)
  pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
  if(GTK3_FOUND)
    set(TENDARO_HAVE_GTK ON)
    target_link_libraries(tendaro_app PRIVATE PkgConfig::GTK3)
    target_compile_definitions(tendaro_app PRIVATE TENDARO_HAVE_GTK=1)
  else()
    message(STATUS "GTK 3 not found: the controller window is built as text only")
  endif()
endif()

set(TENDARO_HAVE_WEBVIEW OFF)
if(TENDARO_HAVE_GTK)
  pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1)
  if(WEBKITGTK_FOUND)
    set(TENDARO_HAVE_WEBVIEW ON)
    add_library(orvane_webview MODULE ${CMAKE_CURRENT_SOURCE_DIR}/app/webview/orvane_webview.cpp)
    target_include_directories(orvane_webview PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app)
    target_link_libraries(orvane_webview PRIVATE PkgConfig::WEBKITGTK PkgConfig::GTK3)
    # Never unmapped once loaded: the web view runtime keeps threads of its
    # own running after the window has closed.
    target_link_options(orvane_webview PRIVATE -Wl,-z,nodelete -Wl,--no-undefined)
    set_target_properties(orvane_webview PROPERTIES
      PREFIX "" OUTPUT_NAME orvane_webview SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
      CXX_VISIBILITY_PRESET hidden)
  else()
    message(STATUS "WebKitGTK 4.1 not found: no companion web-view library")
  endif()
endif()
