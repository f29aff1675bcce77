# Installing the receiver like any desktop program. `cmake --install` puts the executable, its desktop entry,
# the icons, the AppStream metadata and the manual page under the prefix; CPack makes the Debian package and
# the portable archive from the same rules (scripts/package.sh). Components:
#   program, desktop, icons, manual  installed by default
#   debian                           copyright and changelog, only in the Debian package
#   portable                         bundled libraries and a relative library path, only in the archive
include(GNUInstallDirs)

set(TOVELO_MAINTAINER "Tovelo Receiver maintainers <maintainers@tovelo.org>")
set(TOVELO_DEB_RELEASE 1)
set(TOVELO_DEB_VERSION "${PROJECT_VERSION}-${TOVELO_DEB_RELEASE}")
set(_data "${CMAKE_SOURCE_DIR}/data")
set(_packaging "${CMAKE_SOURCE_DIR}/packaging")
set(_gen "${CMAKE_BINARY_DIR}/packaging")

# The date of the commit built (or SOURCE_DATE_EPOCH, or today), so that rebuilds of one tree match.
execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE _commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _git)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND _git EQUAL 0 AND _commit_time MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${_commit_time}")
endif()
string(TIMESTAMP TOVELO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TOVELO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# ---- Executable ----
install(TARGETS tovelo-receiver RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)
# The desktop front end's toolkit module, where the executable looks for it: ../lib/tovelo-receiver/ from bin/.
install(TARGETS tovelo-desktop LIBRARY DESTINATION "lib/tovelo-receiver" COMPONENT program)

# ---- Desktop entry and metadata ----
# The entry names the executable by its absolute installed path, computed when installing (the prefix may
# be given to `cmake --install` then): KWin grants a program the interfaces its entry asks for only when the
# entry's Exec resolves to that program's path, and a prefix outside PATH still starts.
install(CODE "set(TOVELO_DESKTOP_TEMPLATE \"${_data}/org.tovelo.receiver.desktop.in\")
set(TOVELO_DESKTOP_STAGE \"${_gen}/install/org.tovelo.receiver.desktop\")
set(TOVELO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(TOVELO_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")" COMPONENT desktop)
install(SCRIPT "${_packaging}/install_desktop_entry.cmake" COMPONENT desktop)

configure_file("${_data}/org.tovelo.receiver.metainfo.xml" "${_gen}/org.tovelo.receiver.metainfo.xml" @ONLY)
install(FILES "${_gen}/org.tovelo.receiver.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo"
        COMPONENT desktop)

# ---- Icons (the application icon and whatever symbolic tray icons the tree holds) ----
install(DIRECTORY "${_data}/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons" COMPONENT icons
        FILES_MATCHING PATTERN "*.svg")

# The desktop front end draws its tray icon from its own resources; the same outlines go into the theme as
# symbolic icons, so that panels that recolour symbolic icons (and GNOME's application views) can use them.
set(_tray_icons "${CMAKE_SOURCE_DIR}/src/ui/qt/icons")
foreach(_pair IN ITEMS "tray-idle-dark|org.tovelo.receiver-symbolic" "tray-connected-dark|org.tovelo.receiver-connected-symbolic")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  if(EXISTS "${_tray_icons}/${_from}.svg")
    install(FILES "${_tray_icons}/${_from}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps"
            RENAME "${_to}.svg" COMPONENT icons)
  endif()
endforeach()

# ---- Manual page and Debian documents, compressed the way Debian wants them (gzip -9n: no name, no time) ----
function(tovelo_gzip_configured template output)
  configure_file("${template}" "${_gen}/${output}" @ONLY)
  execute_process(COMMAND gzip -9nc "${_gen}/${output}" OUTPUT_FILE "${_gen}/${output}.gz"
                  RESULT_VARIABLE _gzip)
  if(NOT _gzip EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${output}")
  endif()
endfunction()
tovelo_gzip_configured("${_data}/tovelo-receiver.1" tovelo-receiver.1)
install(FILES "${_gen}/tovelo-receiver.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT manual)

tovelo_gzip_configured("${_packaging}/changelog.Debian.in" changelog.Debian)
configure_file("${_packaging}/copyright.in" "${_gen}/copyright" @ONLY)
install(FILES "${_gen}/copyright" "${_gen}/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/tovelo-receiver" COMPONENT debian EXCLUDE_FROM_ALL)

# ---- Portable archive: the libraries whose versions differ between distributions travel along ----
# Everything else it links (the C and C++ runtimes, X11, systemd, D-Bus, Avahi) keeps a stable ABI and
# talks to services of the system it runs on, so the system's own copy is the right one.
install(CODE "set(TOVELO_PORTABLE_EXECUTABLE \"${CMAKE_INSTALL_BINDIR}/tovelo-receiver\")
set(TOVELO_PORTABLE_LIBDIR \"${CMAKE_INSTALL_LIBDIR}/tovelo-receiver\")" COMPONENT portable EXCLUDE_FROM_ALL)
install(SCRIPT "${_packaging}/bundle_libraries.cmake" COMPONENT portable EXCLUDE_FROM_ALL)
install(FILES "${_packaging}/README.portable" DESTINATION "." RENAME README COMPONENT portable
        EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION "." COMPONENT portable EXCLUDE_FROM_ALL)

# ---- CPack ----
set(CPACK_PACKAGE_NAME "tovelo-receiver")
set(CPACK_PACKAGE_VENDOR "The Tovelo Receiver developers")
set(CPACK_PACKAGE_CONTACT "${TOVELO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "use a phone as this computer's mouse, trackpad and keyboard")
set(CPACK_PACKAGE_DESCRIPTION
    "Tovelo Receiver lets a phone running the Tovelo app act as this computer's\nmouse, trackpad and keyboard. The phone finds the receiver on the local\nnetwork (DNS-SD) or through a pairing QR code, is let in after an\nauthenticated key agreement, and streams encrypted pointer motion, clicks,\nscrolling and typing that become input events.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
set(CPACK_PACKAGE_FILE_NAME "tovelo-receiver-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PROJECT_CONFIG_FILE "${_packaging}/cpack_per_generator.cmake")
set(CPACK_TOVELO_BUILD_DIR "${CMAKE_BINARY_DIR}")

# Debian: dpkg-shlibdeps computes the library dependencies from the executable.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TOVELO_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The panel's SVG icons need Qt's SVG icon engine, a plugin Qt loads at run time that no linked library
# names, so the package depends on whichever package holds it on the distribution built on: libqt6svg6 on
# Debian 12, qt6-svg-plugins from Debian 13 on.
execute_process(COMMAND dpkg-query -S "*/qt6/plugins/iconengines/libqsvgicon.so"
                OUTPUT_VARIABLE _svg_owner ERROR_QUIET RESULT_VARIABLE _svg_found)
if(_svg_found EQUAL 0 AND _svg_owner MATCHES "^([^:, \n]+)")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
else()
  message(WARNING "No installed package holds Qt's SVG icon engine: the Debian package will not depend on it")
endif()
# Without avahi-daemon phones still connect through the pairing code, which carries the addresses.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No ldconfig in maintainer scripts: the toolkit module is private and opened by its path.
set(CPACK_POST_BUILD_SCRIPTS "${_packaging}/drop_ldconfig_scripts.cmake")
set(CPACK_TOVELO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")

set(CPACK_GENERATOR "DEB;TGZ")
include(CPack)
