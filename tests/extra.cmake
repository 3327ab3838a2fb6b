# Helpers and test programs beyond the one-per-folder rule.

# --- The desktop window host -------------------------------------------------
# A stand-in for the companion web-view library that records its call, and a
# copy of it without the export.
foreach(variant IN ITEMS with_export without_export)
  add_library(fake_webview_${variant} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/app/fake_webview/fake_orvane_webview.c)
  target_include_directories(fake_webview_${variant} PRIVATE ${PROJECT_SOURCE_DIR}/app)
  set_target_properties(fake_webview_${variant} PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_webview)
endforeach()
target_compile_definitions(fake_webview_without_export PRIVATE FAKE_WITHOUT_EXPORT=1)
set(fake_webview_paths
  FAKE_WEBVIEW_LIBRARY="$<TARGET_FILE:fake_webview_with_export>"
  FAKE_WEBVIEW_WITHOUT_EXPORT="$<TARGET_FILE:fake_webview_without_export>")

if(TARGET test_app)
  add_dependencies(test_app fake_webview_with_export fake_webview_without_export)
  target_compile_definitions(test_app PRIVATE ${fake_webview_paths})
endif()

# The built program with its windows, on a virtual display (Xvfb) where one
# can be started. It may take port 18955, like the program tests.
file(GLOB desktop_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/desktop/*.cpp)
if(desktop_srcs)
  add_executable(test_desktop ${desktop_srcs})
  target_link_libraries(test_desktop PRIVATE tendaro_test_support GTest::gtest_main)
  target_compile_definitions(test_desktop PRIVATE ${fake_webview_paths} TENDARO_PROGRAM="$<TARGET_FILE:tendaro>")
  pkg_check_modules(TEST_X11 IMPORTED_TARGET x11)
  if(TEST_X11_FOUND)
    target_link_libraries(test_desktop PRIVATE PkgConfig::TEST_X11)
    target_compile_definitions(test_desktop PRIVATE TENDARO_TEST_X11=1)
  endif()
  add_dependencies(test_desktop tendaro fake_webview_with_export)
  if(TARGET orvane_webview)
    add_dependencies(test_desktop orvane_webview)
    target_compile_definitions(test_desktop PRIVATE REAL_WEBVIEW_LIBRARY="$<TARGET_FILE:orvane_webview>")
  endif()
  gtest_discover_tests(test_desktop DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK port18955)
endif()

# --- The suite shell ---------------------------------------------------------
# A small program the process runner is tested against.
add_executable(run_helper ${CMAKE_CURRENT_SOURCE_DIR}/suite/helper/run_helper.cpp)
if(TARGET test_suite)
  add_dependencies(test_suite run_helper)
  target_compile_definitions(test_suite PRIVATE RUN_HELPER="$<TARGET_FILE:run_helper>")
endif()
