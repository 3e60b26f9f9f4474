# One warning list for our own targets only.
add_library(nubo_privacy_warnings INTERFACE)
target_compile_options(nubo_privacy_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual -Wformat=2
  -Wimplicit-fallthrough -Wmissing-declarations
  # GCC 12 reports false -Wrestrict positives inside std::string at -O3 (GCC bug 105329).
  -Wno-restrict
  $<$<BOOL:${NUBO_PRIVACY_WERROR}>:-Werror>)
if(NUBO_PRIVACY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio looks for clang's coroutines in libc++'s <experimental/coroutine> only; clang 14 has them
  # in C++20 with libstdc++'s <coroutine>, which Asio then uses.
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
  if(NUBO_PRIVACY_SANITIZE)
    # Clang 14's check of indirect calls' function types cannot compile coroutines ("Cannot
    # represent a difference across sections"); GCC has no such check.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
if(NUBO_PRIVACY_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NUBO_PRIVACY_LIBFUZZER needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  # Clang 14 with libstdc++ 12 does not compile libtorch 1.13's headers as C++20, and no fuzz
  # target needs them.
  if(NUBO_PRIVACY_WITH_TORCH)
    message(FATAL_ERROR "NUBO_PRIVACY_LIBFUZZER builds without libtorch (-DNUBO_PRIVACY_WITH_TORCH=OFF)")
  endif()
  # Coverage for libFuzzer's guidance in every object; the targets link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(NUBO_PRIVACY_EXPORTED_TARGETS "" CACHE INTERNAL "")
# Every installed header lives under one directory of the package's own, so installing creates
# no generic top-level directory (such as include/platform) beside other packages' headers.
set(NUBO_PRIVACY_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/nubo_privacy")
include(GoogleTest)

# nubo_add_test_program(<name> <library> <test sources> <test deps>): one GoogleTest program over
# <test sources>, linked with <library>; nothing when the list is empty.
function(nubo_add_test_program exe library sources deps)
  if(NOT sources)
    return()
  endif()
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${library} ${deps} GTest::gmock GTest::gtest_main
    nubo_privacy_warnings)
  # Each GoogleTest case is its own ctest entry, named "<program>.<Suite>.<Case>", so a failure
  # names its case, cases run in parallel and `ctest -R <program>` still selects a folder.
  # Listing the cases runs the program, which is slow under the sanitizers.
  gtest_discover_tests(${exe} TEST_PREFIX "${exe}." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 300
    PROPERTIES TIMEOUT 900)
endfunction()

# nubo_add_layer(<target> DIR <dir> [RECURSE] [FILES <files>...] [TEST_PROGRAM <name>]
#                [MODEL_TESTS <regex>] [DEPS <targets>...] [TEST_DEPS <targets>...])
# Builds every <dir>/*.cpp that is not a *_test.cpp into a static library and every *_test.cpp
# into one test program per folder, named after the folder ("platform_http_tests"). Adding a
# module means adding files, not CMake lines. FILES (absolute paths of .cpp and .hpp files of
# <dir>) takes the place of the folder's files, for a folder that holds two libraries;
# TEST_PROGRAM then names the test program. Test files whose names match MODEL_TESTS form a
# program of their own, "<folder>_model_tests": the tests of code that runs models, so that only
# those programs load libtorch and the folder's other tests start without it.
function(nubo_add_layer target)
  cmake_parse_arguments(ARG "RECURSE" "DIR;TEST_PROGRAM;MODEL_TESTS" "DEPS;TEST_DEPS;FILES" ${ARGN})
  if(DEFINED ARG_FILES)
    set(all_sources "${ARG_FILES}")
    list(FILTER all_sources INCLUDE REGEX "\\.cpp$")
    set(headers "")
    foreach(f IN LISTS ARG_FILES)
      if(f MATCHES "\\.hpp$")
        file(RELATIVE_PATH h "${PROJECT_SOURCE_DIR}" "${f}")
        list(APPEND headers "${h}")
      endif()
    endforeach()
  elseif(ARG_RECURSE)
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
    file(GLOB_RECURSE headers RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS "${ARG_DIR}/*.hpp")
  else()
    file(GLOB all_sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
    file(GLOB headers RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS "${ARG_DIR}/*.hpp")
  endif()
  # Headers in a detail/ folder are the layer's own business: built against, never installed.
  list(FILTER headers EXCLUDE REGEX "(^|/)detail/")
  set(sources "")
  set(tests "")
  foreach(f IN LISTS all_sources)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests "${f}")
    else()
      list(APPEND sources "${f}")
    endif()
  endforeach()
  add_library(${target} STATIC ${sources})
  add_library(nubo_privacy::${target} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${NUBO_PRIVACY_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE $<BUILD_INTERFACE:nubo_privacy_warnings>)
  # The headers need C++20, so every target that links this one compiles as C++20 at least.
  target_compile_features(${target} PUBLIC cxx_std_20)
  # Asio chooses between aligned_alloc and operator new by whether a standard header came before
  # it in the translation unit, so units that include it in another order would free memory with
  # the wrong call. One setting for every unit that sees these headers keeps the pair matched.
  target_compile_definitions(${target} PUBLIC ASIO_DISABLE_STD_ALIGNED_ALLOC)
  set_property(TARGET ${target} PROPERTY NUBO_HEADERS "${headers}")
  set(NUBO_PRIVACY_EXPORTED_TARGETS ${NUBO_PRIVACY_EXPORTED_TARGETS} ${target} CACHE INTERNAL "")
  if(NUBO_PRIVACY_BUILD_TESTS AND tests)
    # One test program per source folder, so a folder's tests build and run on their own.
    set(dirs "")
    foreach(t IN LISTS tests)
      get_filename_component(d "${t}" DIRECTORY)
      list(APPEND dirs "${d}")
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    foreach(d IN LISTS dirs)
      if(ARG_TEST_PROGRAM)
        set(exe "${ARG_TEST_PROGRAM}")
      else()
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${d}")
        string(REPLACE "/" "_" exe "${rel}")
        set(exe "${exe}_tests")
      endif()
      set(dir_tests "")
      set(model_tests "")
      foreach(t IN LISTS tests)
        get_filename_component(td "${t}" DIRECTORY)
        get_filename_component(tn "${t}" NAME)
        if(NOT td STREQUAL d)
          continue()
        elseif(ARG_MODEL_TESTS AND tn MATCHES "${ARG_MODEL_TESTS}")
          list(APPEND model_tests "${t}")
        else()
          list(APPEND dir_tests "${t}")
        endif()
      endforeach()
      string(REGEX REPLACE "_tests$" "_model_tests" model_exe "${exe}")
      nubo_add_test_program(${exe} ${target} "${dir_tests}" "${ARG_TEST_DEPS}")
      nubo_add_test_program(${model_exe} ${target} "${model_tests}" "${ARG_TEST_DEPS}")
    endforeach()
  endif()
endfunction()

# nubo_split_by_torch(<torch_var> <plain_var> DIRS <dirs>...)
# Sorts the .cpp and .hpp files of <dirs> (not recursive) by whether they need libtorch, and sets
# <torch_var> and <plain_var> to the two lists (absolute paths) in the caller's scope. A file
# needs libtorch when
#   - it includes a libtorch header (<torch/...>, <ATen/...>, <c10/...>, <caffe2/...>), or
#   - it includes (with quotes, from the repository root) a file of <dirs> that needs libtorch, or
#   - it is a header x.hpp beside a source x.cpp that needs libtorch (its users link that code).
# Every #include line counts, also one under #if. The files' include lines are read at configure
# time, and editing any of them configures again, so a new file or a new include needs no CMake
# edit.
function(nubo_split_by_torch torch_var plain_var)
  cmake_parse_arguments(ARG "" "" "DIRS" ${ARGN})
  set(universe "")
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.hpp")
    list(APPEND universe ${found})
  endforeach()
  list(SORT universe)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${universe})
  set(torch "")
  foreach(f IN LISTS universe)
    string(MAKE_C_IDENTIFIER "${f}" id)
    set(includes_${id} "")
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "<(torch|ATen|c10|caffe2)/")
        list(APPEND torch "${f}")
      elseif(line MATCHES "\"([^\"]+)\"")
        list(APPEND includes_${id} "${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES torch)
  # Spread the need along includes and from sources to their headers until nothing changes.
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(f IN LISTS universe)
      if(f IN_LIST torch)
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${f}" id)
      set(needs FALSE)
      foreach(i IN LISTS includes_${id})
        if(i IN_LIST torch)
          set(needs TRUE)
          break()
        endif()
      endforeach()
      if(NOT needs AND f MATCHES "^(.*)\\.hpp$")
        if("${CMAKE_MATCH_1}.cpp" IN_LIST torch)
          set(needs TRUE)
        endif()
      endif()
      if(needs)
        list(APPEND torch "${f}")
        set(changed TRUE)
      endif()
    endforeach()
  endwhile()
  set(plain "${universe}")
  if(torch)
    list(REMOVE_ITEM plain ${torch})
  endif()
  set(${torch_var} "${torch}" PARENT_SCOPE)
  set(${plain_var} "${plain}" PARENT_SCOPE)
endfunction()
