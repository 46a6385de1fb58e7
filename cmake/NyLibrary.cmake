# The Qt modules the *_qt libraries and test programs use. Found once; when
# Qt is missing, the Qt libraries and their tests are left out and the rest
# builds as before.
set(NY_QT_MODULES Widgets Network PrintSupport Test)
find_package(Qt6 QUIET COMPONENTS ${NY_QT_MODULES})
if(Qt6_FOUND)
  set(NY_HAVE_QT ON)
else()
  set(NY_HAVE_QT OFF)
  message(STATUS "Qt 6 not found: the *_qt libraries and tests are left out")
endif()

# ny_missing_tools(<test name> <var> <program>...)
# Sets <var> to the programs of the list that are not on this machine. When
# any is missing, a test <test name> stands in for the real one and fails,
# naming them: scripts/deps.txt installs every program a test calls, so a
# missing one is a fault of the machine, never a reason to pass or skip.
function(ny_missing_tools test out)
  set(missing)
  foreach(program ${ARGN})
    string(MAKE_C_IDENTIFIER "NY_TOOL_${program}" var)
    find_program(${var} ${program})
    if(NOT ${var})
      list(APPEND missing ${program})
    endif()
  endforeach()
  if(missing)
    string(REPLACE ";" ", " names "${missing}")
    add_test(NAME ${test} COMMAND sh -c "echo 'FAIL: ${names} not found (scripts/install-deps.sh installs them)'; exit 1")
  endif()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# ny_library(<folder> [ROOMS <sub-folders>...] [DEPS <targets>...] [PACKAGES <imported targets>...])
# Makes the static library ny_<folder> from every .cpp in the folder (with
# ROOMS: in each of those sub-folders instead). Files ending in _qt.cpp make
# the folder's Qt library ny_<folder>_qt, which links ny_<folder>, the Qt
# libraries of its DEPS and Qt itself; nothing in ny_<folder> sees Qt.
function(ny_library folder)
  cmake_parse_arguments(ARG "" "" "ROOMS;DEPS;PACKAGES" ${ARGN})
  ny_glob_rooms(sources "*.cpp" "${ARG_ROOMS}")
  ny_glob_rooms(qt_sources "*_qt.cpp" "${ARG_ROOMS}")
  list(FILTER sources EXCLUDE REGEX "_qt\\.cpp$")
  if(qt_sources AND NY_HAVE_QT)
    ny_qt_library(${folder} "${qt_sources}" "${ARG_DEPS}")
  endif()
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

# The Qt libraries (<dep>_qt) of the libraries in deps that have one.
function(ny_qt_libraries_of out deps)
  set(found)
  foreach(dep IN LISTS deps)
    if(TARGET ${dep}_qt)
      list(APPEND found ${dep}_qt)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(ny_qt_library folder qt_sources deps)
  add_library(ny_${folder}_qt STATIC ${qt_sources})
  set_target_properties(ny_${folder}_qt PROPERTIES AUTOMOC ON)
  ny_qt_libraries_of(qt_deps "${deps}")
  list(TRANSFORM NY_QT_MODULES PREPEND Qt6:: OUTPUT_VARIABLE qt_targets)
  list(REMOVE_ITEM qt_targets Qt6::Test)
  target_link_libraries(ny_${folder}_qt PUBLIC ny_${folder} ${qt_deps} ${qt_targets})
endfunction()

# ny_test_folder(<folder> [ROOMS <sub-folders>...] [DEPS <targets>...])
# One GoogleTest program per test folder, <folder>_tests, from every .cpp in
# it (with ROOMS: in each of those sub-folders instead), registered with
# CTest test by test. With Qt:
#   *_qt.cpp      widget tests: <folder>_qt_tests, linked with ny_<folder>_qt,
#                 started through the Qt start of tests/QtTestMain.cpp (one
#                 QApplication per program, the platform from QT_QPA_PLATFORM,
#                 which test.sh sets to offscreen);
#   *_xvfb_qt.cpp tests that need a real X server: <folder>_xvfb_tests, run
#                 as one CTest entry through `xvfb-run -a` with the xcb
#                 platform, label xvfb.
function(ny_test_folder folder)
  cmake_parse_arguments(ARG "" "" "ROOMS;DEPS" ${ARGN})
  ny_glob_rooms(sources "*.cpp" "${ARG_ROOMS}")
  ny_glob_rooms(qt_sources "*_qt.cpp" "${ARG_ROOMS}")
  ny_glob_rooms(xvfb_sources "*_xvfb_qt.cpp" "${ARG_ROOMS}")
  list(FILTER sources EXCLUDE REGEX "_qt\\.cpp$")
  list(FILTER qt_sources EXCLUDE REGEX "_xvfb_qt\\.cpp$")
  if(NY_HAVE_QT)
    ny_qt_libraries_of(qt_libs "${ARG_DEPS}")
    if(NOT qt_libs)
      set(qt_libs ny_platform_ui_qt)
    endif()
    if(qt_sources)
      ny_qt_test_program(${folder}_qt_tests "${qt_sources}" "${ARG_DEPS};${qt_libs}")
      # Switches that Qt's own parser would act on, and a locale with a
      # decimal comma: the Qt start must keep both away from the program.
      gtest_discover_tests(${folder}_qt_tests DISCOVERY_TIMEOUT 120
        EXTRA_ARGS -reverse -style=x
        PROPERTIES ENVIRONMENT "LC_ALL=de_DE.UTF-8")
    endif()
    if(xvfb_sources)
      find_program(NY_XVFB_RUN xvfb-run)
      ny_qt_test_program(${folder}_xvfb_tests "${xvfb_sources}" "${ARG_DEPS};${qt_libs}")
      ny_missing_tools(${folder}_xvfb missing xvfb-run)
      if(NOT missing)
        add_test(NAME ${folder}_xvfb
          COMMAND ${NY_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${folder}_xvfb_tests>)
        # The X11 plugin's system libraries trip the sanitizers on their own:
        # their reports are suppressed, the program's are not.
        set_tests_properties(${folder}_xvfb PROPERTIES LABELS xvfb
          ENVIRONMENT "QT_QPA_PLATFORM=xcb;NY_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          ENVIRONMENT_MODIFICATION
            "ASAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/asan-xcb.supp;LSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/lsan-xcb.supp")
      endif()
    endif()
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${folder}_tests PRIVATE
    NY_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NY_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # Suites named "...Child" are the children other tests start (a program
  # that restarts itself): they are not tests of their own.
  gtest_discover_tests(${folder}_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-*Child.*"
    PROPERTIES ENVIRONMENT "NY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# ny_glob_rooms(<var> <pattern> <rooms>)
# The files of the current source folder that match pattern; with rooms,
# those of each named sub-folder instead.
function(ny_glob_rooms out pattern rooms)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  if(rooms)
    list(TRANSFORM rooms PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE dirs)
  endif()
  list(TRANSFORM dirs APPEND /${pattern} OUTPUT_VARIABLE globs)
  file(GLOB found CONFIGURE_DEPENDS ${globs})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A GoogleTest program started through the one Qt start (tests/QtTestMain.cpp).
function(ny_qt_test_program name sources libs)
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/tests/QtTestMain.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${libs} Qt6::Test GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    NY_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NY_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()

# ny_soname(<var> <library file>)
# The file name that programs record for a shared library (its SONAME), for
# the libraries that are opened by name when first used (SystemLibrary)
# instead of being linked.
function(ny_soname out file)
  if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP objdump REQUIRED)
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  if(NOT rc EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No SONAME found in ${file}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# ny_soname_define(<source> <macro> <library file>)
# Compiles <source> (of the current folder) with <macro> defined as the
# library's SONAME in quotes, for the SystemLibrary that opens it.
function(ny_soname_define source macro file)
  ny_soname(name ${file})
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS ${macro}="${name}")
endfunction()
