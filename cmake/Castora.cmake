# Build conventions shared by every folder group.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# lld links the sanitizer builds' large test programs in a fraction of the
# default linker's time.
find_program(CASTORA_LLD ld.lld)
if(CASTORA_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity builds: every target compiles its sources in batches, so the heavy
# headers (GoogleTest's above all) are parsed once per batch instead of once
# per file. File-local names must therefore be distinct within a target; a
# file that cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION.
option(CASTORA_UNITY "Compile each target's sources in batches (unity build)" ON)
set(CMAKE_UNITY_BUILD ${CASTORA_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# Warnings and sanitizers apply to our own targets only.
add_library(castora_options INTERFACE)
target_compile_options(castora_options INTERFACE -Wall -Wextra)
if(CASTORA_WERROR)
  target_compile_options(castora_options INTERFACE -Werror)
endif()
# GCC takes a batched source for a header and warns when a class of it holds a
# file-local type; in a source file that is sound.
if(CASTORA_UNITY)
  target_compile_options(castora_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
if(CASTORA_SANITIZE)
  target_compile_options(castora_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(castora_options INTERFACE -fsanitize=address,undefined)
  # A pass starts some nine hundred test processes. Linked position-dependent,
  # a program has no relocations for the loader to apply to the sanitizers'
  # tens of megabytes of static data at each start (two million of them in
  # the largest test programs). Nothing in this tree is shipped.
  target_link_options(castora_options INTERFACE -no-pie)
endif()
# Fuzzing builds instrument every library for coverage; only the fuzz targets
# link libFuzzer's main.
if(CASTORA_FUZZ)
  target_compile_options(castora_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(castora_options INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(castora_options INTERFACE Threads::Threads)

# The stack's XML DOM is our own (src/upnp/ixml, on libxml2). A system header
# of the same name must never be picked up instead: every target of ours sees
# cmake/no-system-dom first, whose headers stop the compile with an error.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_include_directories(castora_options BEFORE INTERFACE ${CMAKE_SOURCE_DIR}/cmake/no-system-dom)

# Adds every immediate subfolder of DIR that has a CMakeLists.txt.
function(castora_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A folder named for a target must exist: a misspelt or missing one would
# otherwise glob nothing and leave a library silently empty.
function(castora_require_dir name dir)
  if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    message(FATAL_ERROR "${name}: source folder ${CMAKE_CURRENT_SOURCE_DIR}/${dir} does not exist")
  endif()
endfunction()

# castora_library(NAME DIRS d... [DEPS t...] [PUBLIC_INCLUDES i...] [EXCLUDE regex...])
# A static library from every .c/.cpp under the given folders (less the paths
# matching an EXCLUDE pattern).
function(castora_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;PUBLIC_INCLUDES;EXCLUDE" ${ARGN})
  set(sources)
  foreach(d ${A_DIRS})
    castora_require_dir(${name} ${d})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(x ${A_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${x}")
  endforeach()
  # A folder group with no sources yet is a header-only placeholder.
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${name} ${scope} castora_options ${A_DEPS})
  foreach(i ${A_PUBLIC_INCLUDES})
    target_include_directories(${name} ${scope} ${i})
  endforeach()
  if(sources)
    castora_register_library(${name})
  endif()
endfunction()

# Records a static library of ours for the layering check (tests/layering):
# each one must link with nothing but the dependencies it declares.
function(castora_register_library name)
  set_property(GLOBAL APPEND PROPERTY CASTORA_LIBRARIES ${name})
endfunction()

# castora_gtest(NAME DIRS d... DEPS t... [LABELS l...] [PEERS filter] [LIBRARY_THREADS])
# One GoogleTest program per folder group; each test case is its own CTest entry,
# so tests that touch process-wide state never share a process. Every case
# needs the private network namespace (fixture castora_netns, tests/CMakeLists.txt).
# PEERS is a GoogleTest filter of the cases run against independent peers
# (rygel, minidlna, GUPnP): they get the label "peer", the only tests the suite
# runs a second time when they fail.
# Every program fails when a thread still runs at its end (tests/support);
# LIBRARY_THREADS lets a program whose libraries start unnamed threads of their
# own (a GL driver's) only list them.
function(castora_gtest name)
  cmake_parse_arguments(A "LIBRARY_THREADS" "PEERS" "DIRS;DEPS;LABELS" ${ARGN})
  set(env "")
  if(A_LIBRARY_THREADS)
    set(env ENVIRONMENT CASTORA_TEST_LIBRARY_THREADS=1)
  endif()
  set(sources)
  foreach(d ${A_DIRS})
    castora_require_dir(${name} ${d})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  find_package(GTest REQUIRED)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE castora_options castora_test_main GTest::gtest GTest::gmock ${A_DEPS})
  target_compile_definitions(${name} PRIVATE
    CASTORA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}"
    CASTORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(A_PEERS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${A_PEERS}"
      PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300 FIXTURES_REQUIRED castora_netns ${env})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${A_PEERS}" TEST_LIST ${name}_PEER_TESTS
      PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED castora_netns ${env})
    # Two labels do not pass through the discovery's property list: they are
    # set once the discovered cases are known, when ctest reads the folder.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_peer_labels.cmake")
    file(WRITE "${labels_file}"
      "if(${name}_PEER_TESTS)\n  set_tests_properties(\${${name}_PEER_TESTS} PROPERTIES LABELS \"${A_LABELS};peer\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300 FIXTURES_REQUIRED castora_netns ${env})
  endif()
endfunction()
