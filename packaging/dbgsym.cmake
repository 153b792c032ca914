# CPack post-build step: mends the debug-symbol package that CPack 3.25 makes
# beside the .deb, so that dpkg and lintian accept it. CPack writes absolute
# staging paths into its md5sums, gives the .debug files mode 0755 and ships
# no copyright; here the .ddeb is unpacked, its md5sums rewritten with paths
# relative to the root, the .debug files made 0644, its documentation
# directory made a link to that of the package it depends on (as Debian's own
# debug packages do), and it is packed again.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  get_filename_component(work ${package} DIRECTORY)
  set(root ${work}/dbgsym-mend)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${root}
    COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE debug_files RELATIVE ${root} ${root}/usr/*)
  list(SORT debug_files)
  set(sums "")
  foreach(file IN LISTS debug_files)
    file(CHMOD ${root}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${root}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")

  execute_process(COMMAND dpkg-deb --field ${package} Package
    OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" main_name "${name}")
  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${main_name} ${root}/usr/share/doc/${name} SYMBOLIC)

  file(REMOVE ${package})
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${root} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
