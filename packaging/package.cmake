# The Debian package (`make package`): the program in /usr/bin, the window's
# companion library in /usr/lib/tendaro, the interface in
# /usr/share/tendaro/ui, a desktop entry with its icons, AppStream metainfo,
# a manual page made from --help, and a systemd user unit for a shop
# computer without a screen. Installed this way the program keeps its data
# in the user's data folder (app/folders.h).

file(STRINGS ${PROJECT_SOURCE_DIR}/suite/uorvane.h tendaro_version_line REGEX "kSuiteVersion = \"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" TENDARO_VERSION "${tendaro_version_line}")

# Programs the package's program runs, each the Debian package that holds it
# (one a line). The shared libraries it links come from dpkg-shlibdeps.
set(TENDARO_PACKAGE_PROGRAMS
  zenity           # the backup folder chooser
  libnotify-bin    # notify-send: desktop notifications
  cups-client      # lp and lpstat: printing
  xdg-utils        # xdg-open: the default browser
  fonts-font-awesome  # the interface's icon font, linked from /usr/share/tendaro/ui
)

# `make install` and cpack install only what the package target built, not
# the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Full RELRO and immediate binding: the dynamic relocations are read-only
# before any code of the program runs.
target_link_options(tendaro PRIVATE -Wl,-z,relro -Wl,-z,now)
if(TARGET orvane_webview)
  target_link_options(orvane_webview PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

set(pkg_out ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${pkg_out})

# The manual page: help2man reads the program's --help and --version.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip REQUIRED)
if(HELP2MAN_PROGRAM)
  add_custom_command(OUTPUT ${pkg_out}/tendaro.1.gz
    COMMAND ${HELP2MAN_PROGRAM} --no-info --locale=C.UTF-8 --section=1 --version-string=${TENDARO_VERSION}
            "--name=shop counter: M-Pesa code checks, sales and eTIMS closing"
            --output=${pkg_out}/tendaro.1 $<TARGET_FILE:tendaro>
    COMMAND ${GZIP_PROGRAM} -9nf ${pkg_out}/tendaro.1
    DEPENDS tendaro ${PROJECT_SOURCE_DIR}/app/startup.cpp
    COMMENT "Writing the manual page from tendaro --help")
else()
  add_custom_command(OUTPUT ${pkg_out}/tendaro.1.gz
    COMMAND ${CMAKE_COMMAND} -E echo "help2man is needed for the manual page: apt-get install help2man"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()

# The Debian changelog, compressed as Debian wants it (no name, no time).
add_custom_command(OUTPUT ${pkg_out}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog > ${pkg_out}/changelog.Debian.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)

# The release date of the metainfo is the changelog's first entry's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog tendaro_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH "[0-9]+ [A-Z][a-z]+ [0-9]+" tendaro_release_day "${tendaro_changelog_trailer}")
execute_process(COMMAND date -u -d "${tendaro_release_day}" +%Y-%m-%d
  OUTPUT_VARIABLE TENDARO_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tendaro.metainfo.xml ${pkg_out}/ke.co.orvanecode.tendaro.metainfo.xml @ONLY)

# The icon font is the system's (fonts-font-awesome), not a copy: a relative
# link from /usr/share/tendaro/ui to /usr/share/fonts.
file(CREATE_LINK ../../fonts/truetype/font-awesome/fontawesome-webfont.ttf ${pkg_out}/fontawesome.ttf SYMBOLIC)

# What `make package` builds before cpack.
add_custom_target(tendaro_package_files DEPENDS ${pkg_out}/tendaro.1.gz ${pkg_out}/changelog.Debian.gz)
add_dependencies(tendaro_package_files tendaro)
if(TARGET orvane_webview)
  add_dependencies(tendaro_package_files orvane_webview)
endif()

install(TARGETS tendaro RUNTIME DESTINATION bin)
if(TARGET orvane_webview)
  install(TARGETS orvane_webview LIBRARY DESTINATION lib/tendaro)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ui/ DESTINATION share/tendaro/ui)
install(FILES ${pkg_out}/fontawesome.ttf DESTINATION share/tendaro/ui)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tendaro.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/ui/app-icon.png DESTINATION share/icons/hicolor/256x256/apps RENAME tendaro.png)
install(FILES ${PROJECT_SOURCE_DIR}/ui/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME tendaro.svg)
install(FILES ${pkg_out}/ke.co.orvanecode.tendaro.metainfo.xml DESTINATION share/metainfo)
install(FILES ${pkg_out}/tendaro.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tendaro.service DESTINATION lib/systemd/user)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${pkg_out}/changelog.Debian.gz DESTINATION share/doc/tendaro)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tendaro)
set(CPACK_PACKAGE_VERSION ${TENDARO_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Orvane Code Solutions <hello@orvanecode.co.ke>")
set(CPACK_PACKAGE_VENDOR "Orvane Code Solutions")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvanecode.co.ke/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
list(JOIN TENDARO_PACKAGE_PROGRAMS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "shop counter with M-Pesa code checks, sales and eTIMS closing
Tendaro checks the customer's M-Pesa confirmation code against the
payments that really reached the shop's Till or Paybill before goods
leave the counter, and blocks fake, reused and short payments. It keeps
the catalogue and stock, the KRA eTIMS invoice register, a credit book,
stock returns, receipts, closing reports and CSV exports.
.
The counter opens in a window of its own; phones and other tills on the
shop's network use it through the browser. A systemd user unit runs it
without a screen.")
include(CPack)
