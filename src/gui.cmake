# The desktop program: the main window, its pages and the shell around them, on qirvo_core.
# Everything but main() is in the static library qirvo_gui, which the GUI tests link too.
add_library(qirvo_gui STATIC
  app/about_dialog.cpp app/about_dialog.h app/about_dialog.ui
  app/dialog_texts.cpp app/dialog_texts.h
  app/digit_fields.cpp app/digit_fields.h
  app/gui_channel.cpp app/gui_channel.h
  app/main_dialog.cpp app/main_dialog.h app/main_dialog.ui
  app/page_services.h
  app/page_tab_ctrl.cpp app/page_tab_ctrl.h
  app/program_icon.cpp app/program_icon.h
  app/qt_prompter.cpp app/qt_prompter.h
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
