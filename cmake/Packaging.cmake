# The Debian package (scripts/package.sh): CPack's DEB generator over the
# install rules, so the package holds exactly what `cmake --install` puts
# below /usr. Configure with -DCMAKE_INSTALL_PREFIX=/usr -DKV_PACKAGE_DEB=ON
# (which also installs the compressed manual pages, the copyright file and
# the changelog a Debian package carries).

# Package name, version, synopsis and long description come from one place
# each: the project's version (the one --version prints) and the AppStream
# metainfo's summary and description.
file(READ ${PROJECT_SOURCE_DIR}/packaging/org.kelvara.kelva25.metainfo.xml kv_metainfo)
string(REGEX MATCH "<summary>([^<]*)</summary>" _ "${kv_metainfo}")
set(kv_summary "${CMAKE_MATCH_1}")
string(REGEX MATCH "<p>([^<]*)</p>" _ "${kv_metainfo}")
string(REGEX REPLACE "[ \t\r\n]+" " " kv_long "${CMAKE_MATCH_1}")
string(STRIP "${kv_long}" kv_long)
if(kv_summary STREQUAL "" OR kv_long STREQUAL "")
  message(FATAL_ERROR "packaging: no summary or description in the metainfo")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kelvara developers")
set(CPACK_PACKAGE_CONTACT "Kelvara developers <developers@kelvara.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${kv_summary}")
set(CPACK_PACKAGE_DESCRIPTION "${kv_long}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # kelvara_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description wrapped to 72 columns (CPack puts the synopsis first).
string(REPLACE " " ";" kv_words "${kv_long}")
set(kv_wrapped "")
set(kv_line "")
foreach(word IN LISTS kv_words)
  string(LENGTH "${kv_line} ${word}" kv_len)
  if(kv_line STREQUAL "")
    set(kv_line "${word}")
  elseif(kv_len GREATER 72)
    string(APPEND kv_wrapped "${kv_line}\n")
    set(kv_line "${word}")
  else()
    string(APPEND kv_line " ${word}")
  endif()
endforeach()
string(APPEND kv_wrapped "${kv_line}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${kv_wrapped}")
# Dependencies come from dpkg-shlibdeps over the installed programs and
# libraries; our own libraries are found in their private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/kelvara)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
