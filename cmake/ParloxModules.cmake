# Helpers that keep each module's CMakeLists to a few lines.

# parlox_module(<name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# Declares the static library parlox_<name>; public headers live in core/include/parlox/<name>/,
# private ones beside the sources. DEPS are the modules whose headers the public headers
# include, PRIVATE_DEPS those only the sources use.
# Each module's include folder (in the build tree) holds only a link to its own header folder,
# so a module, or anyone linking it, reaches exactly the headers of the modules it declares:
# an undeclared dependency fails to compile instead of going unnoticed.
function(parlox_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(parlox_${name} STATIC ${ARG_SOURCES})
  set(include_dir ${PROJECT_BINARY_DIR}/module_include/${name})
  file(MAKE_DIRECTORY ${include_dir}/parlox)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/core/include/parlox/${name} ${include_dir}/parlox/${name}
       SYMBOLIC)
  target_include_directories(parlox_${name} PUBLIC ${include_dir})
  target_link_libraries(parlox_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  add_library(parlox::${name} ALIAS parlox_${name})
endfunction()

# parlox_test(<name> SOURCES <files...> DEPS <targets...> [INTERNALS <module>]
#             [LABELS <labels...>] [ENVIRONMENT <NAME=value...>] [RESOURCE_LOCK <name>])
# One GoogleTest program per module; every TEST becomes its own CTest case. INTERNALS lets
# the unit tests of a core module include its private headers. RESOURCE_LOCK keeps the
# program's cases from running beside each other (and beside other holders of the lock),
# for cases that share one named thing outside the process.
function(parlox_test name)
  cmake_parse_arguments(ARG "" "INTERNALS;RESOURCE_LOCK" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} parlox::test_support GTest::gtest
                                              GTest::gmock GTest::gtest_main)
  if(ARG_INTERNALS)
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/core/src/${ARG_INTERNALS})
  endif()
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(test_${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# parlox_bench(<name> SOURCES <files...> DEPS <targets...>)
function(parlox_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# parlox_desktop_interface(<name> [DEPS <targets...>])
# A header-only interface of the desktop program in desktop/<name>/include/parlox/<name>/,
# which a platform backend implements without linking the libraries that use it.
function(parlox_desktop_interface name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(parlox_${name} INTERFACE)
  target_include_directories(parlox_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(parlox_${name} INTERFACE ${ARG_DEPS})
  add_library(parlox::${name} ALIAS parlox_${name})
endfunction()

# parlox_desktop_module(<name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# A library of the desktop program: parlox_<name> in desktop/<name>/, public headers in
# desktop/<name>/include/parlox/<name>/, sources in desktop/<name>/src/.
function(parlox_desktop_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(parlox_${name} STATIC ${ARG_SOURCES})
  target_include_directories(parlox_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(parlox_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  add_library(parlox::${name} ALIAS parlox_${name})
endfunction()

# parlox_not_under_wine(<reason> TESTS <test names...>)
# Labels tests of this folder's test programs `not_under_wine` in the Windows build: they
# test what wine lacks, not what the program does. docs/windows.md lists each with its
# reason. Discovered tests get their properties after discovery, so this runs then too.
function(parlox_not_under_wine reason)
  cmake_parse_arguments(ARG "" "" "TESTS" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  list(JOIN ARG_TESTS "\" \"" names)
  string(MD5 key "${reason}${names}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/not_under_wine_${key}.cmake)
  file(WRITE ${file}
       "# ${reason}\nset_tests_properties(\"${names}\" PROPERTIES LABELS not_under_wine)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
