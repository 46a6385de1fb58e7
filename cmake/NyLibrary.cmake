# ny_library(<folder> [DEPS <targets>...] [PACKAGES <imported targets>...])
# Makes the static library ny_<folder> from every .cpp in the folder (files
# ending in _qt.cpp belong to the folder's Qt library and are left out).
function(ny_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_qt\\.cpp$")
  if(NOT sources)
    # A folder whose code is still all in headers.
    add_library(ny_${folder} INTERFACE)
    target_include_directories(ny_${folder} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(ny_${folder} INTERFACE ${ARG_DEPS} ${ARG_PACKAGES} Threads::Threads)
    return()
  endif()
  add_library(ny_${folder} STATIC ${sources})
  target_include_directories(ny_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(ny_${folder} PUBLIC ${ARG_DEPS} ${ARG_PACKAGES} Threads::Threads)
endfunction()

# ny_test_folder(<folder> [DEPS <targets>...])
# One GoogleTest program per test folder, <folder>_tests, from every .cpp in
# it, registered with CTest test by test.
function(ny_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${folder}_tests PRIVATE
    NY_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NY_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${folder}_tests DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "NY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
