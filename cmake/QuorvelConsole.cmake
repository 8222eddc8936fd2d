# The console program `quorvel`. Its commands that need no audio device (signal, deconvolve)
# and their helpers form quorvel_console, which the tests link as well; the measure command
# talks to JUCE's audio devices and is compiled into the program only when JUCE is built.
file(GLOB QUORVEL_CONSOLE_SOURCES CONFIGURE_DEPENDS src/console/*.cpp)
list(FILTER QUORVEL_CONSOLE_SOURCES EXCLUDE REGEX "/(Main|MeasureCommand|Juce[^/]*)\\.cpp$")

add_library(quorvel_console STATIC ${QUORVEL_CONSOLE_SOURCES})
target_compile_options(quorvel_console PRIVATE ${QUORVEL_WARNINGS})
target_link_libraries(quorvel_console PUBLIC quorvel_core)

add_executable(quorvel src/console/Main.cpp)
target_compile_options(quorvel PRIVATE ${QUORVEL_WARNINGS})
target_compile_definitions(quorvel PRIVATE QUORVEL_VERSION="${PROJECT_VERSION}")
target_link_libraries(quorvel PRIVATE quorvel_console)

# The measure command runs the measurement session; it is built once the session's
# implementation is part of the tree.
if(NOT QUORVEL_CORE_ONLY AND EXISTS ${CMAKE_SOURCE_DIR}/src/session/MeasurementSession.cpp)
    file(GLOB QUORVEL_CONSOLE_DEVICE_SOURCES CONFIGURE_DEPENDS
        src/console/MeasureCommand.cpp src/console/Juce*.cpp)
    target_sources(quorvel PRIVATE ${QUORVEL_CONSOLE_DEVICE_SOURCES})
    target_compile_definitions(quorvel PRIVATE QUORVEL_CONSOLE_MEASURE=1)
    target_link_libraries(quorvel PRIVATE quorvel_gui)
endif()
