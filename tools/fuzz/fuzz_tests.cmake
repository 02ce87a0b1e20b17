# Fuzz tests, included by the tools tests: when clang is there, a test builds
# the fuzz targets in a clang tree of their own inside the build folder, and
# each target then runs for a few seconds on a seed corpus it writes itself.
find_program(VESMARA_CLANGXX NAMES clang++ clang++-14)
if(VESMARA_TESTS AND VESMARA_CLANGXX)
  set(fuzz_tree ${CMAKE_CURRENT_BINARY_DIR}/fuzz/clang-tree)
  add_test(NAME fuzz.build
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_LIST_DIR}/project -DTREE=${fuzz_tree}
            -DCLANGXX=${VESMARA_CLANGXX} -DGENERATOR=${CMAKE_GENERATOR}
            -P ${CMAKE_CURRENT_LIST_DIR}/build_tree.cmake)
  set_tests_properties(fuzz.build PROPERTIES FIXTURES_SETUP fuzz_tree TIMEOUT 600)
  foreach(target fuzz-open fuzz-open-shared fuzz-driver fuzz-dbh fuzz-inf fuzz-ini fuzz-import
                 fuzz-import-converted fuzz-help)
    add_test(NAME fuzz.${target}
      COMMAND ${CMAKE_COMMAND} -DTARGET=${fuzz_tree}/${target} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz/${target}
              -DSECONDS=5 -P ${CMAKE_CURRENT_LIST_DIR}/run_target.cmake)
    set_tests_properties(fuzz.${target} PROPERTIES FIXTURES_REQUIRED fuzz_tree TIMEOUT 120)
  endforeach()
endif()
