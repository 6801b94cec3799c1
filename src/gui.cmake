# The desktop program: the main window, its pages and the shell around them, on qirvo_core.
# Everything but main() is in the static library qirvo_gui, which the GUI tests link too.
add_library(qirvo_gui STATIC
  app/about_dialog.cpp app/about_dialog.h app/about_dialog.ui
  gui_kit/accessibility.cpp gui_kit/accessibility.h
  gui_kit/dialog_texts.cpp gui_kit/dialog_texts.h
  gui_kit/digit_fields.cpp gui_kit/digit_fields.h
  gui_kit/gui_channel.cpp gui_kit/gui_channel.h
  gui_kit/page_runner.cpp gui_kit/page_runner.h
  gui_kit/channel_prompter.cpp gui_kit/channel_prompter.h
  app/main_dialog.cpp app/main_dialog.h app/main_dialog.ui
  gui_kit/page_services.h
  app/page_tab_ctrl.cpp app/page_tab_ctrl.h
  gui_kit/program_icon.cpp gui_kit/program_icon.h
  gui_kit/qt_prompter.cpp gui_kit/qt_prompter.h
  app/tool_app.cpp app/tool_app.h
  device_ops/upgrade_page.cpp device_ops/upgrade_page.h device_ops/upgrade_page.ui
  device_ops/flash_tools_page.cpp device_ops/flash_tools_page.h device_ops/flash_tools_page.ui
  firmware/firmware_build_page.cpp firmware/firmware_build_page.h firmware/firmware_build_page.ui
  editors/image_replace_page.cpp editors/image_replace_page.h editors/image_replace_page.ui
  editors/system_param_page.cpp editors/system_param_page.h editors/system_param_page.ui
)
set_target_properties(qirvo_gui PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(qirvo_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qirvo_gui PUBLIC qirvo_core Qt6::Widgets PRIVATE qirvo_version)
# The core uses names such as "slots" and "signals"; Qt's keyword macros would eat them.
target_compile_definitions(qirvo_gui PUBLIC QT_NO_KEYWORDS)
qirvo_warnings(qirvo_gui)

add_executable(qirvotool app/main.cpp app/gui_command_line.cpp)
target_link_libraries(qirvotool PRIVATE qirvo_gui qirvo_version CLI11::CLI11)
qirvo_warnings(qirvotool)
# The sample data (KestMedia.res, fonts, Language/) lies beside the program.
add_dependencies(qirvotool qirvo_sample_data)

install(TARGETS qirvotool RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/data/qirvotool.desktop DESTINATION share/applications)
# The AppStream metainfo, with the project version as its release.
configure_file(${PROJECT_SOURCE_DIR}/data/qirvotool.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${QIRVO_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/${QIRVO_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${QIRVO_DOCS_DIR}/qirvotool.1 DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/qirvotool.svg
        DESTINATION share/icons/hicolor/scalable/apps)
