# Common settings for every target of the project.
set(VESMARA_WARNINGS -Wall -Wextra)
if(VESMARA_WERROR)
  list(APPEND VESMARA_WARNINGS -Werror)
endif()
# g++ 12 reports string concatenation, std::optional members and vector comparisons
# inlined at -O2 as overlapping copies, uninitialised reads and over-long reads that
# cannot happen.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND VESMARA_WARNINGS -Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overread)
endif()

if(VESMARA_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(VESMARA_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VESMARA_SAN_FLAGS})
  add_link_options(${VESMARA_SAN_FLAGS})
endif()

# vesmara_library(name SOURCES ... [DEPS ...]): one static library of one layer.
function(vesmara_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESMARA_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# vesmara_test(name SOURCES ... [DEPS ...]): a GoogleTest program run by CTest.
if(VESMARA_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
function(vesmara_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESMARA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# Layers are added in dependency order, so every name a layer depends on is a target
# already; a name that is not is a mistake in a dependency list.
function(vesmara_require_targets)
  foreach(t IN LISTS ARGN)
    if(NOT TARGET ${t})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: unknown dependency '${t}'")
    endif()
  endforeach()
endfunction()

# vesmara_layer(name [DIRS d ...] [DEPS ...] [EXCLUDE file ...]): the static library of one
# layer from every .cpp in its folders (this folder by default).
function(vesmara_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS .)
  endif()
  set(sources)
  foreach(d IN LISTS ARG_DIRS)
    cmake_path(ABSOLUTE_PATH d BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE folder)
    string(REGEX REPLACE "/$" "" folder "${folder}")
    file(GLOB s CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(APPEND sources ${s})
  endforeach()
  foreach(x IN LISTS ARG_EXCLUDE)
    cmake_path(ABSOLUTE_PATH x BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE excluded)
    list(REMOVE_ITEM sources ${excluded})
  endforeach()
  vesmara_require_targets(${ARG_DEPS})
  set(deps ${ARG_DEPS})
  if(sources)
    vesmara_library(${name} SOURCES ${sources} DEPS ${deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    if(deps)
      target_link_libraries(${name} INTERFACE ${deps})
    endif()
  endif()
endfunction()

# vesmara_layer_tests(prefix [DEPS ...]): one test program per *_test.cpp in this folder;
# the folder's other .cpp files are shared helpers compiled into each.
function(vesmara_layer_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(support ${all})
  if(tests)
    list(REMOVE_ITEM support ${tests})
  endif()
  vesmara_require_targets(${ARG_DEPS})
  set(deps ${ARG_DEPS})
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    vesmara_test(${prefix}_${base} SOURCES ${t} ${support} DEPS ${deps})
    target_include_directories(${prefix}_${base} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()
endfunction()
