# Common settings for every target of the project.
set(VESMARA_WARNINGS -Wall -Wextra)
if(VESMARA_WERROR)
  list(APPEND VESMARA_WARNINGS -Werror)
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
find_package(GTest REQUIRED)
include(GoogleTest)
function(vesmara_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESMARA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
