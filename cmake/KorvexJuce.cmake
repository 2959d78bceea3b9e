# JUCE, compiled once into one static library that every target links: the plug-in's GUI (windows,
# graphics, fonts, images, the message loop) and the developer tools' MIDI and WAV files. The
# system's png, jpeg, freetype and fontconfig stand in for JUCE's bundled copies; X11 is opened by
# JUCE at run time, so a process without a display still loads and renders.
find_package(JUCE CONFIG REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(FREETYPE2 REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
add_library(korvex_juce STATIC)
target_link_libraries(korvex_juce
  PRIVATE juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics juce::juce_gui_basics
          juce::juce_audio_basics juce::juce_audio_formats
  PUBLIC juce::juce_recommended_config_flags PNG::PNG JPEG::JPEG PkgConfig::FREETYPE2 PkgConfig::FONTCONFIG
         Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(korvex_juce PUBLIC
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_STANDALONE_APPLICATION=1 JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0 JUCE_USE_FREETYPE=1
  JUCE_MODULE_AVAILABLE_juce_core=1 JUCE_MODULE_AVAILABLE_juce_events=1 JUCE_MODULE_AVAILABLE_juce_data_structures=1
  JUCE_MODULE_AVAILABLE_juce_graphics=1 JUCE_MODULE_AVAILABLE_juce_gui_basics=1
  JUCE_MODULE_AVAILABLE_juce_audio_basics=1 JUCE_MODULE_AVAILABLE_juce_audio_formats=1
  JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_USE_MP3AUDIOFORMAT=0 JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0 JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_compile_definitions(korvex_juce INTERFACE
  $<TARGET_PROPERTY:korvex_juce,COMPILE_DEFINITIONS>)
target_include_directories(korvex_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:korvex_juce,INCLUDE_DIRECTORIES>)
set_target_properties(korvex_juce PROPERTIES POSITION_INDEPENDENT_CODE ON VISIBILITY_INLINES_HIDDEN ON)
# The tools' name for it.
add_library(korvex_tools_juce ALIAS korvex_juce)
