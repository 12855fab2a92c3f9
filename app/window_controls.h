#pragma once

#include "host/platform.h"

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace kestrova {

class TextView;
class WindowStyle;

// The main window's controls, laid out, with their texts and object names and no behaviour: the
// agent's window connects them to its services; the start-up benchmark shows them alone.
struct WindowControls {
    // Builds every control into `root`; the status labels name what `host` needs.
    void build(QWidget* root, platform::HostSystem host);
    // The Setup Environment button beside the status labels, made once; null when it exists.
    QPushButton* add_setup_button();

    WindowStyle* style = nullptr;  // owned by the root; used by some of its controls
    QWidget* main_frame = nullptr;
    QGroupBox* status_frame = nullptr;
    QGridLayout* status_grid = nullptr;
    QLabel* wsl_status = nullptr;
    QLabel* ubuntu_status = nullptr;
    QLabel* docker_status = nullptr;
    QPushButton* refresh_prereq_button = nullptr;
    QPushButton* setup_button = nullptr;
    QLineEdit* email_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QPushButton* login_button = nullptr;
    QPushButton* logout_button = nullptr;
    QCheckBox* keep_signed_in_check = nullptr;  // disabled until a credential store is found
    QLabel* keep_signed_in_reason = nullptr;    // why it stays disabled; hidden otherwise
    QLabel* sign_in_notice_label = nullptr;     // hidden until the backend stops taking the sign-in
    TextView* gpu_info_text = nullptr;
    QPushButton* detect_gpu_button = nullptr;
    QPushButton* register_gpu_button = nullptr;
    QTreeWidget* session_tree = nullptr;
    QPushButton* start_agent_button = nullptr;
    QPushButton* stop_agent_button = nullptr;
    QPushButton* pause_rentals_button = nullptr;  // checkable
    QLabel* isolation_status = nullptr;
    QLabel* limits_label = nullptr;
    QPushButton* settings_button = nullptr;
    TextView* log_text = nullptr;
    QPushButton* clear_log_button = nullptr;
    QLabel* progress_label = nullptr;

  private:
    void build_status_frame(platform::HostSystem host);
    void build_login_frame();
    void build_content_frame();
    void build_log_frame();
};

}  // namespace kestrova
