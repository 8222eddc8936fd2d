# The console program `quorvel`. Its commands that need no audio device (signal, deconvolve,
# acoustics) and their helpers form quorvel_console, which the tests link as well; the measure
# command talks to JUCE's audio devices through quorvel_session_juce and is compiled into the
# program only when JUCE is built. The program links no GUI code.
find_package(nlohmann_json 3 REQUIRED)

add_library(quorvel_console STATIC
    src/console/AcousticsCommand.cpp
    src/console/AcousticsReport.cpp
    src/console/CommandLine.cpp
    src/console/Commands.cpp
    src/console/ConsoleSummary.cpp
    src/console/DeconvolveCommand.cpp
    src/console/Json.cpp
    src/console/MeasurementOptions.cpp
    src/console/RecordingFile.cpp
    src/console/SignalAlignment.cpp
    src/console/SignalCommand.cpp)
target_compile_options(quorvel_console PRIVATE ${QUORVEL_WARNINGS})
target_link_libraries(quorvel_console PUBLIC quorvel_core nlohmann_json::nlohmann_json)

add_executable(quorvel src/console/Main.cpp)
target_compile_options(quorvel PRIVATE ${QUORVEL_WARNINGS})
target_compile_definitions(quorvel PRIVATE QUORVEL_VERSION="${PROJECT_VERSION}")
target_link_libraries(quorvel PRIVATE quorvel_console)

if(NOT QUORVEL_CORE_ONLY)
    target_sources(quorvel PRIVATE src/console/MeasureCommand.cpp src/console/JuceWindowSettings.cpp)
    target_compile_definitions(quorvel PRIVATE QUORVEL_CONSOLE_MEASURE=1)
    target_link_libraries(quorvel PRIVATE quorvel_session_juce)
endif()
