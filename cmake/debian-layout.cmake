# Runs inside CPack after the install into the staging folder: gives the Debian package the
# layout Debian asks for (a compressed manual page and changelog, a copyright file).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE staged_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/freshsig.1")
file(GLOB_RECURSE staged_changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/CHANGELOG.md")
foreach(file IN LISTS staged_pages)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(file IN LISTS staged_changelogs)
  get_filename_component(doc "${file}" DIRECTORY)
  file(REMOVE "${file}")
  # A native package's changelog, in Debian's format.
  file(WRITE "${doc}/changelog"
"freshsig (${CPACK_PACKAGE_VERSION}) stable; urgency=medium

  * First release: see the README for what freshsig does.

 -- ${CPACK_PACKAGE_CONTACT}  Fri, 18 Dec 2026 00:00:00 +0000
")
  execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${doc}/LICENSE")
  file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: freshsig

Files: *
Copyright: 2026 The freshsig developers
License: Expat
")
  file(READ "${CPACK_FRESHSIG_SOURCE_DIR}/LICENSE" licence)
  string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" licence "${licence}")
  file(APPEND "${doc}/copyright" " ${licence}")
  # Linked statically on purpose: it then starts as fast as a C program.
  get_filename_component(share "${doc}" DIRECTORY)
  get_filename_component(share "${share}" DIRECTORY)
  file(WRITE "${share}/lintian/overrides/freshsig"
       "freshsig: statically-linked-binary [usr/bin/freshsig]\n")
endforeach()
