find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 CONFIG QUIET)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
# Boost.Beast (header-only) parses HTTP requests and writes replies; Asio comes with it.
find_package(Boost 1.81 REQUIRED)
add_library(beast_headers INTERFACE)
target_link_libraries(beast_headers INTERFACE Boost::headers)
target_compile_definitions(beast_headers INTERFACE BOOST_ASIO_NO_DEPRECATED)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Layer tiles are deflated with it: several times faster than zlib at the same level.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# The designer's CMYK JPEG encoder (MuPDF links the same library).
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET freetype2 harfbuzz libopenjp2 libjpeg)

# MuPDF is a static library in Debian 12 and ships no pkg-config file. zlib is named plainly after it:
# the imported target already stands earlier on the link line and would not be repeated here.
add_library(mupdf_static INTERFACE)
target_link_libraries(mupdf_static INTERFACE mupdf mupdf-third PkgConfig::MUPDF_DEPS
  z jbig2dec gumbo mujs m)
