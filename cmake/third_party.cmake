# Libraries the diagnostics bundle writes with, all from Debian's packages:
# - zlib (zlib1g-dev natively, libz-mingw-w64-dev for the cross build, linked statically there);
# - minizip, zlib's zip writer, whose sources Debian ships only inside binutils-source's tarball
#   (binutils bundles zlib with its contrib/): the few files are taken from there at configure time;
# - stb_image_write.h (libstb-dev) for PNG.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

set(qelt_minizip_dir ${CMAKE_BINARY_DIR}/third_party/minizip)
set(qelt_minizip_files zip.c zip.h unzip.c unzip.h ioapi.c ioapi.h crypt.h)
set(qelt_minizip_missing FALSE)
foreach(f IN LISTS qelt_minizip_files)
  if(NOT EXISTS ${qelt_minizip_dir}/${f})
    set(qelt_minizip_missing TRUE)
  endif()
endforeach()
if(qelt_minizip_missing)
  file(GLOB qelt_binutils_tarball /usr/src/binutils/binutils-*.tar.xz)
  list(LENGTH qelt_binutils_tarball n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "minizip's sources come from Debian's binutils-source (/usr/src/binutils/binutils-*.tar.xz): "
                        "install it (scripts/bootstrap)")
  endif()
  set(patterns "")
  foreach(f IN LISTS qelt_minizip_files)
    list(APPEND patterns "*/zlib/contrib/minizip/${f}")
  endforeach()
  set(unpacked ${CMAKE_BINARY_DIR}/third_party/binutils)
  file(REMOVE_RECURSE ${unpacked})
  file(MAKE_DIRECTORY ${unpacked})
  # tar rather than file(ARCHIVE_EXTRACT), which stops at the tarball's hard links.
  execute_process(COMMAND tar -xJf ${qelt_binutils_tarball} -C ${unpacked} --wildcards ${patterns}
                  RESULT_VARIABLE untarred)
  if(NOT untarred EQUAL 0)
    message(FATAL_ERROR "could not take minizip's sources out of ${qelt_binutils_tarball}")
  endif()
  file(GLOB_RECURSE found ${unpacked}/*)
  file(MAKE_DIRECTORY ${qelt_minizip_dir})
  file(COPY ${found} DESTINATION ${qelt_minizip_dir})
  file(REMOVE_RECURSE ${unpacked})
endif()

# Writing zip files; no encryption. Third-party code: its own warnings stay off.
add_library(qelt_minizip STATIC ${qelt_minizip_dir}/zip.c ${qelt_minizip_dir}/ioapi.c)
target_include_directories(qelt_minizip SYSTEM PUBLIC ${qelt_minizip_dir})
target_compile_definitions(qelt_minizip PUBLIC NOCRYPT NOUNCRYPT)
target_compile_options(qelt_minizip PRIVATE -w)
target_link_libraries(qelt_minizip PUBLIC ZLIB::ZLIB)
# Reading them back, for tests only.
add_library(qelt_minizip_unzip STATIC EXCLUDE_FROM_ALL ${qelt_minizip_dir}/unzip.c)
target_compile_options(qelt_minizip_unzip PRIVATE -w)
target_link_libraries(qelt_minizip_unzip PUBLIC qelt_minizip)

# stb_image_write.h: the cross build sees a folder that holds nothing but a link to it.
find_path(QELT_STB_INCLUDE stb/stb_image_write.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(qelt_stb INTERFACE)
if(WIN32)
  set(stb_only ${CMAKE_BINARY_DIR}/stb-only)
  file(MAKE_DIRECTORY ${stb_only})
  file(CREATE_LINK ${QELT_STB_INCLUDE}/stb ${stb_only}/stb SYMBOLIC)
  target_include_directories(qelt_stb SYSTEM INTERFACE ${stb_only})
endif()
