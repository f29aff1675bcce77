# The receiver's own installation: where it runs from, the move of a downloaded copy into place, and the
# desktop entry template and icons of data/ compiled in (the move writes them beside the moved copy).
set(_data "${CMAKE_SOURCE_DIR}/data")
set(_desktop_template "${_data}/org.tovelo.receiver.desktop.in")
file(GLOB_RECURSE _icons CONFIGURE_DEPENDS RELATIVE "${_data}/icons" "${_data}/icons/*.svg")
list(SORT _icons)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_desktop_template}")

file(READ "${_desktop_template}" _desktop)
set(_generated "// Made from data/ by src/app_install.cmake.\n#include \"app/installed_files.hpp\"\n\nnamespace tovelo {\n\n")
string(APPEND _generated "const std::string_view desktopEntryTemplate = R\"tovelo(${_desktop})tovelo\";\n\n")
string(APPEND _generated "namespace {\nconst InstalledIcon icons[] = {\n")
foreach(_icon IN LISTS _icons)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_data}/icons/${_icon}")
  file(READ "${_data}/icons/${_icon}" _svg)
  string(APPEND _generated "    {\"${_icon}\", R\"tovelo(${_svg})tovelo\"},\n")
endforeach()
# The desktop front end's tray outlines, as the theme's symbolic icons (see packaging/packaging.cmake).
foreach(_pair IN ITEMS "tray-idle-dark|org.tovelo.receiver-symbolic" "tray-connected-dark|org.tovelo.receiver-connected-symbolic")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  set(_tray_icon "${CMAKE_CURRENT_SOURCE_DIR}/ui/qt/icons/${_from}.svg")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tray_icon}")
  if(EXISTS "${_tray_icon}")
    file(READ "${_tray_icon}" _svg)
    string(APPEND _generated "    {\"hicolor/symbolic/apps/${_to}.svg\", R\"tovelo(${_svg})tovelo\"},\n")
  endif()
endforeach()
string(APPEND _generated "};\n}  // namespace\n\nconst std::span<const InstalledIcon> installedIcons(icons);\n\n}  // namespace tovelo\n")
file(WRITE "${CMAKE_BINARY_DIR}/generated/app/installed_files.cpp.new" "${_generated}")
configure_file("${CMAKE_BINARY_DIR}/generated/app/installed_files.cpp.new"
               "${CMAKE_BINARY_DIR}/generated/app/installed_files.cpp" COPYONLY)

target_sources(tovelo_app PRIVATE
  "${CMAKE_CURRENT_SOURCE_DIR}/app/install_place.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/move_to_applications.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/app/move_over_running_copy.cpp"
  "${CMAKE_BINARY_DIR}/generated/app/installed_files.cpp")
