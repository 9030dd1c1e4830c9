# voq_add_module(<name> SOURCES ... LIBS ...)
# A loadable deliverable: a shared library <name>.so in the module directory that exports only its
# MCB_<NAME> control block.
function(voq_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${VOQ_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${M_LIBS} voqframe voqhost)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# voq_add_test(<component> SOURCES ... LIBS ...)
# One GoogleTest binary per component, labelled with the component name. Its main
# (tests/support/test_main.cpp) fails the run when a test suite's shared setup fails.
function(voq_add_test component)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  set(target test_${component})
  add_executable(${target} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${target} PRIVATE ${T_LIBS} voqhost GTest::gtest)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    VOQ_TEST_MODULE_DIR="${VOQ_MODULE_DIR}"
    VOQ_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Test names stay the names given in the code: a parameter's printed bytes (addresses among them)
  # would make them long and different on every run.
  gtest_discover_tests(${target}
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${component}
    ENVIRONMENT "VOQHOST_MODULE_PATH=${VOQ_MODULE_DIR};VOQHOST_MESSAGES=${VOQ_MESSAGE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()
