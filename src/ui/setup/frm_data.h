#pragma once

#include <QDialog>

class QPushButton;

namespace quillon {

class RecordPage;
class SettingsStore;

// "Quillon Utils - Modify Data": the subscriber record page as a window of its
// own, opened from the main window while notification is stopped.
class frm_data final : public QDialog {
    Q_OBJECT

public:
    explicit frm_data(const SettingsStore& settings, QWidget* parent = nullptr);
    ~frm_data() override;
    Q_DISABLE_COPY_MOVE(frm_data)

    RecordPage& page() { return *m_page; }

    // Closes without storing what was typed: the main window is going.
    void discard();
    QPushButton* cmdClose() const { return m_close; }

protected:
    void done(int result) override;

private:
    RecordPage* m_page;
    QPushButton* m_close;
    bool m_discarding = false;
};

} // namespace quillon
