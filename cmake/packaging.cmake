# What `cmake --install` puts beside the programs, and the Debian package of everything
# installed (`cpack -G DEB` in the build folder). Each deliverable's own folder holds its
# install rules; the package takes whatever they install, so a program added later is
# packaged without a change here.

set(ORVO_PACKAGE_NAME orvo-desktop-native)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVO_PACKAGE_NAME})
install(FILES selection-helper/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVO_PACKAGE_NAME} RENAME selection-helper.md)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/sync-agent/README.md)
  install(FILES sync-agent/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVO_PACKAGE_NAME} RENAME sync-agent.md)
endif()

# The manual pages, and the package's copyright and changelog, compressed as Debian
# keeps them (gzip -9n: the same bytes on every build).
set(orvo_man_pages selection-helper/selection-helper.1)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/sync-agent/orvo-sync-agent.1)
  list(APPEND orvo_man_pages sync-agent/orvo-sync-agent.1)
endif()
set(CPACK_PACKAGE_CONTACT "Orvo Desktop native-layer team <native@orvo.invalid>")
configure_file(cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
set(orvo_compressed)
foreach(source ${orvo_man_pages} ${CMAKE_BINARY_DIR}/debian/changelog)
  get_filename_component(name ${source} NAME)
  get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(compressed ${CMAKE_BINARY_DIR}/debian/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND gzip -9n -c ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
  list(APPEND orvo_compressed ${compressed})
endforeach()
add_custom_target(orvo_compressed_docs ALL DEPENDS ${orvo_compressed})
foreach(compressed ${orvo_compressed})
  if(compressed MATCHES "changelog")
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVO_PACKAGE_NAME})
  else()
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ORVO_PACKAGE_NAME})

set(CPACK_PACKAGE_NAME ${ORVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Orvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvo Desktop's native helper programs")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${ORVO_PACKAGE_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(orvo_description "selection-helper reads and replaces the selected text of the focused input on the desktop through the accessibility bus (AT-SPI2).")
set(orvo_recommends at-spi2-core)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/sync-agent/CMakeLists.txt)
  string(APPEND orvo_description " orvo-sync-agent keeps the app's cloud documents folder in step through Syncthing, as a systemd user service (orvo-sync-agent.service).")
  list(APPEND orvo_recommends syncthing)
endif()
set(CPACK_PACKAGE_DESCRIPTION "${orvo_description}")
# Debian wants the long description in lines of at most 80 characters (the text holds
# no ";", which a CMake list would split at).
string(REPLACE " " ";" orvo_words "${orvo_description}")
set(orvo_wrapped "")
set(orvo_line "")
foreach(word ${orvo_words})
  string(LENGTH "${orvo_line} ${word}" orvo_length)
  if(orvo_line AND orvo_length GREATER 72)
    string(APPEND orvo_wrapped "${orvo_line}\n")
    set(orvo_line "${word}")
  elseif(orvo_line)
    string(APPEND orvo_line " ${word}")
  else()
    set(orvo_line "${word}")
  endif()
endforeach()
string(APPEND orvo_wrapped "${orvo_line}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${orvo_wrapped}")
list(JOIN orvo_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies come from the installed binaries themselves (dpkg-shlibdeps), so
# a library linked in statically (ICU, where its archives exist) is never listed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# selection-helper's module loads these only when its typed write runs, so they are
# not among its linked libraries and are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libatspi2.0-0, libx11-6, libxtst6")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)

# A trial install of the plain build into a folder of its own, whose programs then run
# from their installed paths on a private headless desktop.
if(ORVO_BUILD_TESTS AND NOT ORVO_SANITIZE AND NOT ORVO_FUZZ)
  set(orvo_trial_prefix ${CMAKE_BINARY_DIR}/trial-install)
  add_test(NAME packaging.installed_programs
    COMMAND bash -c "rm -rf \"$1\" && \"$2\" --install \"$3\" --prefix \"$1\" >/dev/null && \"$4\" --programs-only \"$1\""
      _ ${orvo_trial_prefix} ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check-installed-programs.sh)
  set_tests_properties(packaging.installed_programs PROPERTIES LABELS desktop TIMEOUT 120)
endif()
if(ORVO_BUILD_TESTS)
  # Each manual page renders, and without a single warning from man or groff.
  add_test(NAME packaging.man_pages
    COMMAND bash -c "for page; do out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l \"$page\" 2>&1 >/dev/null) && \
      [[ -z $out ]] && man -l \"$page\" 2>/dev/null | grep -q NAME || { echo \"$page: $out\"; exit 1; }; done"
      _ ${orvo_man_pages}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(packaging.man_pages PROPERTIES TIMEOUT 60)
  # The check of the agent's unit where systemd-analyze is missing.
  add_test(NAME packaging.unit_file_check
    COMMAND python3 -m unittest discover -s ${CMAKE_CURRENT_SOURCE_DIR}/scripts/tests -p "test_*.py")
  set_tests_properties(packaging.unit_file_check PROPERTIES
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1 TIMEOUT 60)
endif()
