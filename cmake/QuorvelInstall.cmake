# `cmake --install`: both programs in bin/, and for the window program a desktop entry, its
# icon and the console program's manual page, at the places a Linux desktop looks for them.
# CPack turns the same tree into a Debian package (scripts/package).
include(GNUInstallDirs)

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/quorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET Quorvel)
    install(TARGETS Quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES packaging/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES packaging/quorvel.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Brindlemoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "impulse response measurement with sine sweeps and MLS")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvel plays an exponential sine sweep or a maximum-length sequence out of each output of an audio interface, records the inputs and writes one impulse response per output and input as WAV or text files. The window program Quorvel and the console program quorvel (signal, deconvolve, measure) share the same analysis.")
set(CPACK_PACKAGE_CONTACT "Brindlemoor <quorvel@brindlemoor.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X11 and JACK libraries at run time, so the linker's list misses them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, fonts-dejavu-core")
include(CPack)
