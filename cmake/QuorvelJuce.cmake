# JUCE's module targets are interface libraries that compile their sources into every target
# that links them. Here each module is compiled once, into one of two static libraries:
#   quorvel_juce_audio  core, events, data structures, audio basics and audio devices: all the
#                       console program needs (no graphics, no X11, no image libraries);
#   quorvel_juce_gui    the rest, for the window program and its tests, on top of the first.
# The module targets' sources are taken out of them, so that linking a module target brings
# only its usage requirements (include paths, JUCE_MODULE_AVAILABLE_*, system libraries).
#
# quorvel_juce_audio is compiled without the GUI modules' JUCE_MODULE_AVAILABLE_* and
# quorvel_juce_gui with them. On Linux these only decide which headers juce_audio_devices.h
# includes (juce_graphics'), never the definition of a class or function of the audio
# modules, so both libraries and everything built on them see the same symbols.
set(QUORVEL_JUCE_AUDIO_MODULES juce_core juce_events juce_data_structures juce_audio_basics juce_audio_devices)
set(QUORVEL_JUCE_GUI_MODULES juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_formats juce_audio_processors juce_audio_utils)

foreach(module IN LISTS QUORVEL_JUCE_AUDIO_MODULES QUORVEL_JUCE_GUI_MODULES)
    get_target_property(module_sources ${module} INTERFACE_SOURCES)
    if(NOT module_sources)
        message(FATAL_ERROR "JUCE module ${module} has no sources to compile")
    endif()
    set(QUORVEL_SOURCES_OF_${module} ${module_sources})
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
endforeach()

# The framework's configuration, the same for every module library and for our code.
add_library(quorvel_juce_config INTERFACE)
target_compile_definitions(quorvel_juce_config
    INTERFACE
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_JACK_CLIENT_NAME="Quorvel"
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_LAME_AUDIO_FORMAT=0
        JUCE_USE_WINDOWS_MEDIA_FORMAT=0
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_APPLICATION_NAME_STRING="Quorvel"
        JUCE_APPLICATION_VERSION_STRING="1.9")
target_link_libraries(quorvel_juce_config INTERFACE juce::juce_recommended_config_flags)

# Debian's JUCE uses the system's image and compression libraries instead of its own copies:
# zlib for juce_core, libpng and libjpeg for juce_graphics.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(JUCE_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)

set(QUORVEL_JUCE_AUDIO_SOURCES)
foreach(module IN LISTS QUORVEL_JUCE_AUDIO_MODULES)
    list(APPEND QUORVEL_JUCE_AUDIO_SOURCES ${QUORVEL_SOURCES_OF_${module}})
endforeach()
add_library(quorvel_juce_audio STATIC ${QUORVEL_JUCE_AUDIO_SOURCES})
target_link_libraries(quorvel_juce_audio
    PUBLIC quorvel_juce_config juce::juce_audio_devices juce::juce_data_structures PkgConfig::JUCE_ZLIB)

set(QUORVEL_JUCE_GUI_SOURCES)
foreach(module IN LISTS QUORVEL_JUCE_GUI_MODULES)
    list(APPEND QUORVEL_JUCE_GUI_SOURCES ${QUORVEL_SOURCES_OF_${module}})
endforeach()
add_library(quorvel_juce_gui STATIC ${QUORVEL_JUCE_GUI_SOURCES})
target_link_libraries(quorvel_juce_gui
    PUBLIC quorvel_juce_audio juce::juce_audio_utils juce::juce_gui_extra PkgConfig::JUCE_IMAGE_LIBS)

# The sanitizer passes check our code: the framework is built without instrumentation (its
# allocations still go through the sanitizer's allocator), with exactly the normal build's
# command line, so that a compiler cache hands the sanitizer build the normal build's objects.
if(QUORVEL_SANITIZE)
    set_property(TARGET quorvel_juce_audio quorvel_juce_gui PROPERTY COMPILE_OPTIONS "")
endif()

# --- the session's JUCE audio devices: the console's measure command and the window use it ----
add_library(quorvel_session_juce STATIC src/session/JuceSessionDevice.cpp)
target_compile_options(quorvel_session_juce PRIVATE ${QUORVEL_WARNINGS})
target_link_libraries(quorvel_session_juce PUBLIC quorvel_core quorvel_juce_audio)

# --- embedded pictures --------------------------------------------------------------------------
juce_add_binary_data(quorvel_binary_data NAMESPACE BinaryData SOURCES ${CMAKE_SOURCE_DIR}/resources/logo.png)
set_target_properties(quorvel_binary_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

# --- GUI library: the application shell and the main component --------------------------------
add_library(quorvel_gui STATIC
    src/app/QuorvelApplication.cpp
    src/app/SettingsFile.cpp
    src/ui/ErrorAlert.cpp
    src/ui/HistoryListComponent.cpp
    src/ui/JuceUserDialogs.cpp
    src/ui/LogoLinkComponent.cpp
    src/ui/MainComponent.cpp
    src/ui/MainComponentEngine.cpp
    src/ui/MeasurementOptionsComponent.cpp
    src/ui/MeasurementProgressComponent.cpp
    src/ui/MeterComponents.cpp
    src/ui/PanelMenuBar.cpp
    src/ui/PlotComponent.cpp
    src/ui/PlotPainting.cpp
    src/ui/PlotReadout.cpp
    src/ui/ResultsExport.cpp
    src/ui/ResultsJobs.cpp
    src/ui/ResultsPlotNotes.cpp
    src/ui/ResultsPlotting.cpp
    src/ui/ResultsSidebar.cpp
    src/ui/ResultsTables.cpp
    src/ui/ResultsComponent.cpp
    src/ui/ResultsWindow.cpp)
target_compile_options(quorvel_gui PRIVATE ${QUORVEL_WARNINGS})
target_link_libraries(quorvel_gui PUBLIC quorvel_core quorvel_session_juce quorvel_juce_gui quorvel_binary_data)
target_compile_definitions(quorvel_gui PUBLIC QUORVEL_HAS_BINARY_DATA=1)

# --- the program -------------------------------------------------------------------------------
juce_add_gui_app(Quorvel
    PRODUCT_NAME "Quorvel"
    VERSION "1.9"
    COMPANY_NAME "Brindlemoor"
    NEEDS_CURL FALSE
    NEEDS_WEB_BROWSER FALSE)

target_sources(Quorvel PRIVATE src/app/Main.cpp)
target_compile_options(Quorvel PRIVATE ${QUORVEL_WARNINGS})
target_link_libraries(Quorvel PRIVATE quorvel_gui)
