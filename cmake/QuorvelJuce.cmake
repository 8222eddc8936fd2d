# JUCE's module targets compile their sources into every target that links them. They are
# compiled once here, into quorvel_juce, which the program and every GUI test link.
add_library(quorvel_juce STATIC)

target_link_libraries(quorvel_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_devices
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)

# Debian's JUCE uses the system's image and compression libraries instead of its own copies.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
target_link_libraries(quorvel_juce PUBLIC PkgConfig::JUCE_SYSTEM_LIBS)

target_compile_definitions(quorvel_juce
    PUBLIC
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
        JUCE_APPLICATION_VERSION_STRING="1.9"
    INTERFACE
        $<TARGET_PROPERTY:quorvel_juce,COMPILE_DEFINITIONS>)

target_include_directories(quorvel_juce
    INTERFACE $<TARGET_PROPERTY:quorvel_juce,INCLUDE_DIRECTORIES>)

# --- embedded pictures --------------------------------------------------------------------------
file(GLOB QUORVEL_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.png)
if(QUORVEL_RESOURCES)
    juce_add_binary_data(quorvel_binary_data NAMESPACE BinaryData SOURCES ${QUORVEL_RESOURCES})
    set_target_properties(quorvel_binary_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

# --- GUI library: the application shell and the main component --------------------------------
file(GLOB QUORVEL_GUI_SOURCES CONFIGURE_DEPENDS
    src/app/*.cpp src/ui/*.cpp src/session/Juce*.cpp)
list(FILTER QUORVEL_GUI_SOURCES EXCLUDE REGEX "/Main\\.cpp$")

add_library(quorvel_gui STATIC ${QUORVEL_GUI_SOURCES})
target_compile_options(quorvel_gui PRIVATE ${QUORVEL_WARNINGS})
target_link_libraries(quorvel_gui PUBLIC quorvel_core quorvel_juce)
if(TARGET quorvel_binary_data)
    target_link_libraries(quorvel_gui PUBLIC quorvel_binary_data)
    target_compile_definitions(quorvel_gui PUBLIC QUORVEL_HAS_BINARY_DATA=1)
endif()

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

# The sanitizer passes check our code: the framework is built without instrumentation (its
# allocations still go through the sanitizer's allocator), with exactly the normal build's
# command line, so that a compiler cache hands the sanitizer build the normal build's objects.
if(QUORVEL_SANITIZE)
    set_property(TARGET quorvel_juce PROPERTY COMPILE_OPTIONS "")
endif()
