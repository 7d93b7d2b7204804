# What the Debian package carries beyond the programs and the desktop files
# (manual pages, copyright, changelog), and how CPack builds it:
#   scripts/package.sh     (Release build, cpack -G DEB, then the checks)
include(GNUInstallDirs)

set(cams_maintainer "camedit developers <camedit@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# Debian wants manual pages and changelogs compressed, reproducibly (-n: no
# name or time stamp in the header).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(cams_gzipped)
function(cams_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(cams_gzipped ${cams_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(cams_pkg_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${cams_pkg_out})
foreach(page camedit camedit-cli)
  cams_gzip(${PROJECT_SOURCE_DIR}/man/${page}.1 ${cams_pkg_out}/${page}.1.gz)
  install(FILES ${cams_pkg_out}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# A package without a Debian revision is a native one: its Debian changelog
# is changelog.gz.
cams_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${cams_pkg_out}/changelog.gz)
add_custom_target(cams_package_docs ALL DEPENDS ${cams_gzipped})

set(cams_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${cams_pkg_out}/changelog.gz
        DESTINATION ${cams_docdir})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${cams_maintainer}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${cams_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Russian dialog texts and the font the window is laid out for are
# loaded at run time, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, fonts-wine")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "редактор камер автомобилей в файле Cameras.bin")
# CPack indents these lines for the control file and turns the empty one
# into a paragraph break. Lintian compares the first line with the synopsis
# by their Latin letters only, so that line carries none.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Для выбранного автомобиля находит запись его камеры в файле камер
гоночной игры (Cameras.bin), показывает девять её значений (положение
камеры, точку взгляда, поворот и наклон руля, бинокль) в десятичном и
шестнадцатеричном виде и записывает новые значения на то же место.
Остальной файл не меняется и не растёт.

Пакет содержит окно camedit и программу командной строки camedit-cli,
которая делает то же для многих автомобилей сразу.")

include(CPack)
