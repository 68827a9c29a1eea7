# The command-line recorder, build/framewriter-record: a host of the library like any other, it
# links libframewriter.so and finds it through its RPATH, in build/ and in an install prefix.
include(GNUInstallDirs)

# The names of codecs, encoders, pixel layouts and containers as FFmpeg's command line spells
# them: the recorder's and the benchmark's, from the header's values alone.
add_library(framewriter_media_names STATIC tools/MediaNames.cpp)
target_include_directories(framewriter_media_names PUBLIC ${PROJECT_SOURCE_DIR})

# Everything of the recorder but the library calls and main(), so that tests can link it alone.
add_library(framewriter_record_support STATIC
  tools/CommandLine.cpp
  tools/HelpText.cpp
  tools/OptionValues.cpp
  tools/OutputChecks.cpp
  tools/ProgressReport.cpp
  tools/RawFrameReader.cpp
  tools/ResultDescription.cpp
  tools/RowOrder.cpp
  tools/StopRequest.cpp
  tools/TestPattern.cpp
  tools/Utf16FileName.cpp)
target_include_directories(framewriter_record_support PUBLIC ${PROJECT_SOURCE_DIR})
# The result codes' names and advice are the library's.
target_link_libraries(framewriter_record_support PUBLIC framewriter framewriter_media_names)

add_executable(framewriter-record tools/RecordMain.cpp tools/RecordSession.cpp tools/FinishCommand.cpp)
target_link_libraries(framewriter-record PRIVATE framewriter_record_support framewriter)
target_include_directories(framewriter-record PRIVATE ${PROJECT_SOURCE_DIR})
file(RELATIVE_PATH framewriter_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set_target_properties(framewriter-record PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  # Installed, the library is found relative to the program, wherever the prefix is moved.
  INSTALL_RPATH "$ORIGIN/${framewriter_bin_to_lib}")
