#pragma once
// The one main window. It owns every control and the little state the
// editor has; each handler reads its controls, calls the core libraries and
// writes the results back. Failures are thrown by the core and shown by
// runHandler(), the single place that catches them.

#include "camerasession.h"
#include "dialogs.h"

#include <QList>
#include <QLocale>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Where Cameras.txt lives: the folder the program was started in, or,
    // started from the menu, the user's configuration folder for the editor
    // ($XDG_CONFIG_HOME/camedit), made on first start.
    enum class StartFolder { Current, UserConfig };

    // Without `dialogs` the window uses Qt's own dialogs and boxes; tests
    // pass scripted ones. FormCreate runs before the constructor returns.
    explicit TForm1(cams::Dialogs *dialogs = nullptr, QWidget *parent = nullptr,
                    StartFolder startFolder = StartFolder::Current);
    ~TForm1() override;

    // A list of texts that is never shown (the camera ID list).
    struct TextList {
        QStringList Items;
        int ItemIndex = -1;
        [[nodiscard]] QString Text() const {
            return ItemIndex >= 0 && ItemIndex < Items.size() ? Items[ItemIndex] : QString();
        }
    };

    // Controls, in declaration order.
    QPushButton *Button1;
    QLabel *Label1;
    QLabel *Label2;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8;
    QLineEdit *Edit11, *Edit12, *Edit13, *Edit14, *Edit15, *Edit16, *Edit17, *Edit18, *Edit19,
        *Edit20, *Edit21, *Edit22, *Edit23, *Edit24, *Edit25, *Edit26, *Edit27, *Edit28, *Edit29,
        *Edit30, *Edit31, *Edit32, *Edit33, *Edit34, *Edit35, *Edit36, *Edit37, *Edit38, *Edit39,
        *Edit40;
    QLabel *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11,
        *Label12, *Label13, *Label14, *Label15, *Label16, *Label17, *Label18, *Label20, *Label22;
    QPushButton *Button2;
    QComboBox *ComboBox1;
    TextList ComboBox2;
    QLabel *Label19;
    QPushButton *Button3;
    QComboBox *Cameras;
    QPushButton *Button4;
    QPushButton *Button5;
    std::vector<std::string> ListBox1; // line buffer of preset files

    // Handlers. Each receives the control that raised the event and does
    // not use it.
    void FormCreate(QObject *Sender);
    void Button1Click(QObject *Sender); // Load
    void Button2Click(QObject *Sender); // Write
    void Button3Click(QObject *Sender); // Browse
    void Button4Click(QObject *Sender); // Import
    void Button5Click(QObject *Sender); // Export
    void ComboBox1Change(QObject *Sender);
    void Edit12Change(QObject *Sender);
    void Edit14Change(QObject *Sender);
    void Edit16Change(QObject *Sender);
    void Edit24Change(QObject *Sender);
    void Edit26Change(QObject *Sender);
    void Edit28Change(QObject *Sender);
    void Edit36Change(QObject *Sender);
    void Edit38Change(QObject *Sender);
    void Edit40Change(QObject *Sender);
    void Edit4DblClick(QObject *Sender);
    void Edit6DblClick(QObject *Sender);
    void Edit8DblClick(QObject *Sender);
    void Edit18DblClick(QObject *Sender);
    void Edit20DblClick(QObject *Sender);
    void Edit22DblClick(QObject *Sender);
    void Edit30DblClick(QObject *Sender);
    void Edit32DblClick(QObject *Sender);
    void Edit34DblClick(QObject *Sender);
    // Key filter of the nine new decimal fields: a Key set to 0 is dropped.
    void Edit12KeyPress(QObject *Sender, QChar &Key);
    // Files dropped on the window: one preset is imported as Import does,
    // any other one file is taken as Browse takes it; anything else is
    // refused with a box.
    void FormDragDrop(QObject *Sender, const QList<QUrl> &Urls);

    // The file named on the command line: a .cameras preset is imported as
    // Import does, any other file taken as a Browse that chose it; a
    // relative path is taken from the current folder. Runs as a handler: a
    // failure is shown, never thrown.
    void openCommandLineFile(const QString &path);

    // The four boxes of one value slot, in slot order.
    struct SlotRow {
        QLineEdit *originalDecimal;
        QLineEdit *newDecimal;
        QLineEdit *originalHex;
        QLineEdit *newHex;
    };
    [[nodiscard]] const std::array<SlotRow, cams::kSlotCount> &slotRows() const { return rows_; }

    // State kept for Write: the located record (its base is the record
    // position), nothing when the last Load located none.
    [[nodiscard]] const std::optional<cams::LocatedRecord> &locatedRecord() const {
        return session_.locatedRecord();
    }
    [[nodiscard]] bool cameraFileOpen() const { return session_.fileOpen(); }
    [[nodiscard]] const QString &startupDirectory() const { return startupDirectory_; }
    [[nodiscard]] QString decimalSeparator() const { return decimalSeparator_; }

    // Where the user's decimal separator comes from; read at start-up and on
    // every locale change. Replaceable so tests can play a settings change.
    static inline std::function<QString()> systemDecimalPoint = [] {
        return QLocale::system().decimalPoint();
    };

    // How long a Load runs before it shows its progress dialog.
    static inline int progressDelayMs = 500;

    // Runs one handler; a failure it does not catch ends it and is shown in
    // the standard error box. Nothing is thrown out of here.
    void runHandler(const std::function<void()> &handler) noexcept;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    class LoadProgress;
    void createControls();
    void placeOnScreen(const QMargins &frame);
    void placeWithReportedFrame();
    void createRecordRow();
    void createValueGrid();
    void createCaptions();
    void createVehicleList();
    void createFileRow();
    void createPresetButtons();
    void setTabOrderAll();
    void connectHandlers();
    void decimalChanged(std::size_t row);
    void hexDoubleClicked(std::size_t row);
    void setAvailable();
    [[nodiscard]] QString chosenCameraFile() const;
    void takeCameraFile(const QString &chosen);
    void importPresetFile(const QString &path);
    [[nodiscard]] bool dropWanted(const QDropEvent &event) const;
    bool answerDrag(QDropEvent &event) const;
    void setLoadOffered(bool offered);
    static QString readDecimalSeparator();

    std::unique_ptr<cams::Dialogs> ownDialogs_;
    cams::Dialogs *dialogs_;
    // What the file code put right while a handler ran (a preset or
    // Cameras.txt that an interrupted save had left half-written), shown
    // in boxes when the handler ends.
    QStringList fileNotices_;
    QScrollArea *scrollArea_;
    QWidget *content_;
    std::array<SlotRow, cams::kSlotCount> rows_{};

    cams::CameraSession session_;
    StartFolder startFolder_;
    QString startupDirectory_;
    QString decimalSeparator_;
    bool shownOnce_ = false;
    // The frame the window manager reported has been taken into account
    // (once, at the first moment it is known; never again, so that a
    // place the user chose stays).
    bool frameApplied_ = false;
};
