# One static library per module folder of src/, one per platform facility, and
# one test executable per module from the *_test.cpp files beside the code.
# What each module declares is written to <build>/module_deps.tsv
# (elvano_write_module_deps), which the include-edge test compares with the
# #include lines of the sources.

# The files of the other systems are left out: <name>_win32.cpp on Windows,
# <name>_posix.cpp on any POSIX system and <name>_linux.cpp on Linux alone.
if(ELVANO_PLATFORM_SUFFIX STREQUAL "posix" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(ELVANO_PLATFORM_SUFFIXES posix linux)
else()
  set(ELVANO_PLATFORM_SUFFIXES ${ELVANO_PLATFORM_SUFFIX})
endif()
list(JOIN ELVANO_PLATFORM_SUFFIXES "|" elvano_own_suffixes)
set(ELVANO_OWN_SUFFIX_REGEX "_(${elvano_own_suffixes})\\.cpp$")
set(ELVANO_ANY_SUFFIX_REGEX "_(posix|linux|win32)\\.cpp$")

# elvano_declare(<module> <target> <deps> <test deps>): records what a module
# declares, for the include-edge test.
function(elvano_declare module target deps test_deps)
  string(REPLACE ";" "," deps "${deps}")
  string(REPLACE ";" "," test_deps "${test_deps}")
  set_property(GLOBAL APPEND PROPERTY ELVANO_MODULE_DEPS "${target}\t${module}\t${deps}\t${test_deps}")
endfunction()

function(elvano_write_module_deps)
  get_property(rows GLOBAL PROPERTY ELVANO_MODULE_DEPS)
  list(JOIN rows "\n" text)
  string(REPLACE "," ";" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/module_deps.tsv "${text}\n")
endfunction()

# elvano_module(<name> [DEPS <targets>...] [LIBS <system libs>...])
# Sources: src/<name>/*.cpp without tests and without the other platform's files.
function(elvano_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;TEST_DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(sources)
  set(tests)
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      # <name>_win32_test.cpp belongs to the Windows tests (tests/windows).
      string(REGEX REPLACE "_test\\.cpp$" ".cpp" tested ${f})
      if(NOT tested MATCHES "${ELVANO_ANY_SUFFIX_REGEX}" OR tested MATCHES "${ELVANO_OWN_SUFFIX_REGEX}")
        list(APPEND tests ${f})
      endif()
    elseif(f MATCHES "${ELVANO_ANY_SUFFIX_REGEX}" AND NOT f MATCHES "${ELVANO_OWN_SUFFIX_REGEX}")
      continue()
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  elvano_library(elvano_${name} "${sources}" "${M_DEPS}" "${M_LIBS}")
  elvano_declare(${name} elvano_${name} "${M_DEPS}" "${M_TEST_DEPS}")
  if(tests AND ELVANO_BUILD_TESTS AND NOT WIN32)
    elvano_tests(${name}_tests "${tests}" "elvano_${name};${M_TEST_DEPS}")
  endif()
endfunction()

# elvano_facility(<name> [DEPS ...] [LIBS ...]): src/platform/<name>.h with
# <name>.cpp (shared part, optional) and <name>_posix.cpp (or _linux.cpp) /
# <name>_win32.cpp; a facility without any is a header-only one.
function(elvano_facility name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;TEST_DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/platform)
  set(sources)
  set(candidates ${name}.cpp)
  foreach(suffix IN LISTS ELVANO_PLATFORM_SUFFIXES)
    list(APPEND candidates ${name}_${suffix}.cpp)
  endforeach()
  foreach(f IN LISTS candidates)
    if(EXISTS ${dir}/${f})
      list(APPEND sources ${dir}/${f})
    endif()
  endforeach()
  elvano_library(elvano_platform_${name} "${sources}" "${M_DEPS}" "${M_LIBS}")
  elvano_declare(platform/${name} elvano_platform_${name} "${M_DEPS}" "${M_TEST_DEPS}")
  # <name>_test.cpp and <name>_<part>_test.cpp; the <name>_win32_test.cpp files
  # belong to the Windows tests (tests/windows).
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/${name}_test.cpp ${dir}/${name}_*_test.cpp)
  list(FILTER tests EXCLUDE REGEX "_win32_test\\.cpp$")
  if(tests AND ELVANO_BUILD_TESTS AND NOT WIN32)
    elvano_tests(platform_${name}_tests "${tests}" "elvano_platform_${name};${M_TEST_DEPS}")
  endif()
endfunction()

function(elvano_library target sources deps libs)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${deps} ${libs} PRIVATE elvano_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${deps} ${libs})
  endif()
endfunction()

function(elvano_tests target sources deps)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${deps} GTest::gmock GTest::gtest_main elvano_warnings)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    ELVANO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ELVANO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS unit)
endfunction()
