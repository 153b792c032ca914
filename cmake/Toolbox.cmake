# SPDX-License-Identifier: GPL-2.0-or-later
# Build helpers shared by every program folder: warnings, sanitizers, where
# binaries land, tests, fuzz targets, man pages and message catalogues.

set(TOOLBOX_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(TOOLBOX_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests)
set(TOOLBOX_FUZZ_BIN_DIR ${CMAKE_BINARY_DIR}/fuzz)

add_library(toolbox_flags INTERFACE)
target_compile_options(toolbox_flags INTERFACE -Wall -Wextra)
if(TOOLBOX_WERROR)
  target_compile_options(toolbox_flags INTERFACE -Werror)
endif()
if(TOOLBOX_SANITIZE)
  target_compile_options(toolbox_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(toolbox_flags INTERFACE -fsanitize=address,undefined)
elseif(NOT TOOLBOX_FUZZ)
  # The hardening a distribution builds with: one of these programs runs
  # set-user-ID root. Checked buffer calls need optimisation, so a Debug
  # build goes without them. Symbols are bound at start-up and their table
  # then made read-only.
  target_compile_options(toolbox_flags INTERFACE -fstack-protector-strong
    -Wformat -Werror=format-security $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  target_link_options(toolbox_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()

# The installed programs and their message catalogues, and nothing else (no
# tests): what scripts/demo.sh builds. One target, so that the build's own
# progress lines count from 0 to 100% for just these.
add_custom_target(toolbox_programs)

# toolbox_library(NAME SOURCES ... [LIBS ...]): a program's core logic.
function(toolbox_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC toolbox_flags ${A_LIBS})
endfunction()

# toolbox_program(NAME SOURCES ... [LIBS ...] [DEFINITIONS ...]
#                 [DESTINATION dir] [PERMISSIONS ...]): an installed
# executable that lands in build/bin.
function(toolbox_program name)
  cmake_parse_arguments(A "" "DESTINATION" "SOURCES;LIBS;DEFINITIONS;PERMISSIONS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE toolbox_flags toolbox_common ${A_LIBS})
  target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLBOX_BIN_DIR})
  if(NOT A_DESTINATION)
    set(A_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(A_PERMISSIONS)
    install(TARGETS ${name} RUNTIME DESTINATION ${A_DESTINATION} PERMISSIONS ${A_PERMISSIONS})
  else()
    install(TARGETS ${name} RUNTIME DESTINATION ${A_DESTINATION})
  endif()
  set_property(GLOBAL APPEND PROPERTY TOOLBOX_PROGRAMS ${name})
  add_dependencies(toolbox_programs ${name})
endfunction()

# toolbox_test(NAME SOURCES ... [LIBS ...] [PROGRAMS ...] [LABELS ...]
#              [RUN_SERIAL]): a GoogleTest binary registered with CTest,
# one CTest entry per test case. PROGRAMS are built before it.
function(toolbox_test name)
  if(NOT TOOLBOX_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;PROGRAMS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE toolbox_flags toolbox_testing GTest::gtest_main ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLBOX_TEST_BIN_DIR})
  if(A_PROGRAMS)
    add_dependencies(${name} ${A_PROGRAMS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# toolbox_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS dir]): a libFuzzer target,
# built only with -DTOOLBOX_FUZZ=ON and clang. CORPUS is the committed seed
# corpus that scripts/fuzz.sh starts from.
function(toolbox_fuzz name)
  if(NOT TOOLBOX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLBOX_FUZZ_BIN_DIR})
  if(A_CORPUS)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS}\n")
  else()
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} -\n")
  endif()
endfunction()
if(TOOLBOX_FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "")
  # Fuzzed code must be instrumented too, not just the harness.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
  # The memfd image through which the file-system targets hand their bytes
  # to libext2fs: one header, kept with the test support.
  add_library(toolbox_memory_image INTERFACE)
  target_include_directories(toolbox_memory_image INTERFACE ${CMAKE_SOURCE_DIR}/testing)
endif()

find_program(GZIP gzip REQUIRED)

# toolbox_install_gzipped(FILE DESTINATION): install FILE as FILE.gz, the way
# Debian wants man pages and changelogs: gzip -9n, without the name and time
# stamp, so the same text always gives the same bytes. It is compressed at
# install time, so `cmake --install` and the package build work whichever
# targets were built.
function(toolbox_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  get_filename_component(file ${file} ABSOLUTE)
  set(dir ${CMAKE_BINARY_DIR}/gzipped)
  install(CODE "file(MAKE_DIRECTORY \"${dir}\")
execute_process(COMMAND \"${GZIP}\" -9n -c \"${file}\"
  OUTPUT_FILE \"${dir}/${name}.gz\" COMMAND_ERROR_IS_FATAL ANY)")
  install(FILES ${dir}/${name}.gz DESTINATION ${destination})
endfunction()

# toolbox_man(PAGE ...): install roff man pages, gzipped, by the section in
# their suffix.
function(toolbox_man)
  foreach(page ${ARGN})
    get_filename_component(ext ${page} LAST_EXT)
    string(SUBSTRING ${ext} 1 1 section)
    toolbox_install_gzipped(${page} ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
endfunction()

find_program(XGETTEXT xgettext REQUIRED)
find_program(MSGFMT msgfmt REQUIRED)

# toolbox_catalog(DOMAIN SOURCES ... [PO_DIR dir]): generate DOMAIN.pot from
# the sources with xgettext at build time, compile every PO_DIR/<lang>.po into
# a .mo and install it as share/locale/<lang>/LC_MESSAGES/DOMAIN.mo.
# Compiled catalogues also land in build/locale for tests.
function(toolbox_catalog domain)
  cmake_parse_arguments(A "" "PO_DIR" "SOURCES;KEYWORDS" ${ARGN})
  set(pot ${CMAKE_CURRENT_BINARY_DIR}/${domain}.pot)
  set(kw --keyword=_ --keyword=N_)
  foreach(k ${A_KEYWORDS})
    list(APPEND kw --keyword=${k})
  endforeach()
  add_custom_command(OUTPUT ${pot}
    COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 ${kw}
            --package-name=${domain} --package-version=${PROJECT_VERSION}
            --msgid-bugs-address=bugs@plinvo.example
            --add-comments=TRANSLATORS: -o ${pot} ${A_SOURCES}
    DEPENDS ${A_SOURCES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Generating ${domain}.pot")
  set(outputs ${pot})
  if(A_PO_DIR)
    file(GLOB pos ${CMAKE_CURRENT_SOURCE_DIR}/${A_PO_DIR}/*.po)
    foreach(po ${pos})
      get_filename_component(lang ${po} NAME_WE)
      set(modir ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES)
      set(mo ${modir}/${domain}.mo)
      add_custom_command(OUTPUT ${mo}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${modir}
        COMMAND ${MSGFMT} --check -o ${mo} ${po}
        DEPENDS ${po}
        COMMENT "Compiling ${domain} catalogue for ${lang}")
      list(APPEND outputs ${mo})
      install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
    endforeach()
  endif()
  add_custom_target(${domain}_catalog ALL DEPENDS ${outputs})
  add_dependencies(toolbox_programs ${domain}_catalog)
endfunction()
