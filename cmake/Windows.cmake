# What the Windows build links, defined here instead of found: Debian's CMake package files
# for Boost, nlohmann-json and fmt point at /usr/include, which must never be on the mingw
# include path (its C library headers would shadow mingw's), and the compiled libraries come
# from scripts/build-windows-deps.

set(PARLOX_WINDOWS_DEPS "" CACHE PATH "The folder scripts/build-windows-deps printed")
if(NOT IS_DIRECTORY "${PARLOX_WINDOWS_DEPS}/include")
  message(FATAL_ERROR "PARLOX_WINDOWS_DEPS must name the folder of scripts/build-windows-deps")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${PARLOX_WINDOWS_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${PARLOX_WINDOWS_DEPS})

# The header-only libraries, reached through a folder that links to them alone.
set(header_links ${PROJECT_BINARY_DIR}/windows_headers)
file(MAKE_DIRECTORY ${header_links})
foreach(name IN ITEMS boost nlohmann fmt)
  file(CREATE_LINK /usr/include/${name} ${header_links}/${name} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${header_links})
# Asio picks its thread, mutex and event types by what was included before its first
# header, so files of one program could disagree on them and share one inline definition
# of each: one choice for every file.
target_compile_definitions(Boost::headers INTERFACE BOOST_ASIO_HAS_PTHREADS=1
                                                    _WIN32_WINNT=0x0A00)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock bcrypt)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_links})

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${header_links})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

function(parlox_windows_library target file)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${PARLOX_WINDOWS_DEPS}/lib/${file})
  target_include_directories(${target} SYSTEM INTERFACE ${PARLOX_WINDOWS_DEPS}/include)
endfunction()

parlox_windows_library(OpenSSL::Crypto libcrypto.a)
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt)
parlox_windows_library(OpenSSL::SSL libssl.a)
target_link_libraries(OpenSSL::SSL INTERFACE OpenSSL::Crypto)

parlox_windows_library(PkgConfig::PCRE2 libpcre2-8.a)
target_compile_definitions(PkgConfig::PCRE2 INTERFACE PCRE2_STATIC)
parlox_windows_library(PkgConfig::UTF8PROC libutf8proc.a)
target_compile_definitions(PkgConfig::UTF8PROC INTERFACE UTF8PROC_STATIC)

# Static programs: nothing beside the .exe to copy, under wine or on a user's machine.
add_link_options(-static)

# The Beast files outgrow the object format's section limit, and at -O0 a static C++23
# link with g++ 12 meets a duplicate std::type_info::operator==: even Debug optimises a
# little, and without debug information the static test programs stay small.
add_compile_options(-Wa,-mbig-obj $<$<CONFIG:Debug>:-O1> $<$<CONFIG:Debug>:-g0>)
