# qm_library(NAME DEPS dep...)
#
# Builds the folder it is called from as the static library qm_NAME: every
# .cpp below it except *_test.cpp. The *_test.cpp files become the test
# executable qm_NAME_tests, registered with ctest. Libraries are collected in
# QM_ALL_LIBRARIES so the executables can link all of them.
set(QM_ALL_LIBRARIES "" CACHE INTERNAL "")

function(qm_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources "")
  set(test_sources "")
  foreach(src ${all_sources})
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set(target qm_${name})
  add_library(${target} STATIC ${lib_sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set(QM_ALL_LIBRARIES "${QM_ALL_LIBRARIES};${target}" CACHE INTERNAL "")
  if(QM_TESTS AND test_sources)
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} qm_test_support
                          ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${target}_tests)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QM_SOURCE_DIR=${QM_TEST_ROOT}${CMAKE_SOURCE_DIR};QM_BINARY_DIR=${QM_TEST_ROOT}${CMAKE_BINARY_DIR}")
  endif()
endfunction()
