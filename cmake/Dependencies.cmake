# Every dependency is a Debian package installed by scripts/setup.sh; nothing is downloaded.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2_32 REQUIRED IMPORTED_TARGET GLOBAL libpcre2-32)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_library(PHONENUMBER_LIBRARY NAMES phonenumber REQUIRED)
find_path(PHONENUMBER_INCLUDE_DIR phonenumbers/phonenumberutil.h REQUIRED)
# libphonenumber's metadata messages are protocol buffers; reading them needs the runtime.
find_library(PROTOBUF_LIBRARY NAMES protobuf REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
if(NOT TARGET nubo_privacy_ext_phonenumber)
  add_library(nubo_privacy_ext_phonenumber INTERFACE)
  target_link_libraries(nubo_privacy_ext_phonenumber INTERFACE ${PHONENUMBER_LIBRARY}
                        ${PROTOBUF_LIBRARY})
  target_include_directories(nubo_privacy_ext_phonenumber INTERFACE ${PHONENUMBER_INCLUDE_DIR})
endif()
if(NUBO_PRIVACY_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  # The HTTPS server the HTTP client tests talk to.
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(NUBO_PRIVACY_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
if(NUBO_PRIVACY_WITH_TORCH)
  find_package(Torch QUIET)
  if(NOT Torch_FOUND)
    message(STATUS "libtorch not found: building without the torch inference back-end")
    set(NUBO_PRIVACY_WITH_TORCH OFF CACHE BOOL "" FORCE)
  endif()
endif()
# The model layer links libtorch's CPU library and c10 as ordinary shared libraries. libtorch's
# own `torch` target links libtorch_cpu with --no-as-needed, which puts it into every program that
# links the model layer at all: each test process would then load libtorch (about a second and
# 170 MB) before its first test, whether it runs a model or not. Linked this way, and with
# --as-needed on our programs (CMakeLists.txt), a program loads libtorch only when it calls it.
if(NUBO_PRIVACY_WITH_TORCH AND NOT TARGET nubo_privacy_ext_torch)
  add_library(nubo_privacy_ext_torch INTERFACE)
  target_link_libraries(nubo_privacy_ext_torch INTERFACE torch_cpu c10)
  target_include_directories(nubo_privacy_ext_torch SYSTEM INTERFACE ${TORCH_INCLUDE_DIRS})
  target_compile_options(nubo_privacy_ext_torch INTERFACE ${TORCH_CXX_FLAGS})
endif()
