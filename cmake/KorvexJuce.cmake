# JUCE, compiled once into one static library that every target links: the plug-in's GUI (windows,
# graphics, fonts, images, the message loop), the standalone program's audio and MIDI devices (ALSA,
# and JACK, whose library JUCE loads at run time) and the developer tools' MIDI and WAV files and VST 3
# hosting (the VST 3 test host, an outside reference for the wrapper; nothing that links the
# wrapper's library uses it, since it compiles the same SDK sources). The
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
          juce::juce_audio_basics juce::juce_audio_formats juce::juce_gui_extra juce::juce_audio_processors
          juce::juce_audio_devices
  PUBLIC juce::juce_recommended_config_flags PNG::PNG JPEG::JPEG PkgConfig::FREETYPE2 PkgConfig::FONTCONFIG
         Threads::Threads ${CMAKE_DL_LIBS})
# The standalone program's main component stands on juce_audio_utils (AudioAppComponent); only its
# own unit is added, so that the other modules' objects keep the definitions they were built with.
target_sources(korvex_juce PRIVATE "${JUCE_MODULES_DIR}/juce_audio_utils/juce_audio_utils.cpp")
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
# VST 3 hosting is compiled into the audio-processors module only, and declared to the tools that
# use it (korvex_juce_vst3_hosting), so that the definitions every other target takes stay as they were.
set(KORVEX_JUCE_VST3_HOSTING JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_VST=0 JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0 JUCE_PLUGINHOST_ARA=0)
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp"
  "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_ara.cpp"
  "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp"
  PROPERTIES COMPILE_DEFINITIONS "${KORVEX_JUCE_VST3_HOSTING}")
add_library(korvex_juce_vst3_hosting INTERFACE)
target_link_libraries(korvex_juce_vst3_hosting INTERFACE korvex_juce)
target_compile_definitions(korvex_juce_vst3_hosting INTERFACE ${KORVEX_JUCE_VST3_HOSTING}
  JUCE_MODULE_AVAILABLE_juce_gui_extra=1 JUCE_MODULE_AVAILABLE_juce_audio_processors=1)
# The device types are compiled into the audio-devices module only (no header depends on them), so
# the definitions every other target takes stay as they were.
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
  PROPERTIES COMPILE_DEFINITIONS "JUCE_ALSA=1;JUCE_JACK=1")
# The tools' name for it.
add_library(korvex_tools_juce ALIAS korvex_juce)
# Under UndefinedBehaviorSanitizer: JUCE's GIF decoder (juce_GIFLoader.cpp, compiled in the graphics
# unit) indexes its code table at -2 when it decodes JUCE's own built-in dragging-hand cursor. The
# read stays inside the decoder's object and the fault is JUCE's own, so that unit skips the array
# bounds check only; every other check still runs there.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
  get_target_property(korvex_juce_graphics_sources juce::juce_graphics INTERFACE_SOURCES)
  foreach(source IN LISTS korvex_juce_graphics_sources)
    if(source MATCHES "juce_graphics\\.cpp$")
      set_source_files_properties("${source}" PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
    endif()
  endforeach()
endif()
