#pragma once
// The main window's two status bars: Main_sb with the format, the length and counts, the sync
// icon and the load or find progress, and NodePath_sb with the focused node's path.
// Both are owned by their Qt parent; the view and the sync status are not owned.
// Main thread only.

#include <QPixmap>
#include <QPointer>
#include <QStatusBar>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class QAction;
class QMenu;

namespace kv {

class TKProvider;
class TKView;

// Whether a valid account file exists, as the sharing manager tells it.
class TKSyncStatus {
 public:
  virtual ~TKSyncStatus() = default;
  virtual bool IsStorageValid() const = 0;
};

// Until there are accounts, sync is never active.
class TKNoSyncStatus final : public TKSyncStatus {
 public:
  bool IsStorageValid() const override { return false; }
};

inline constexpr char SyncActiveHint[] = "Sync is active";
inline constexpr char SyncNotActiveHint[] = "Sync is not active";
inline constexpr char ProcessingHint[] = "Processing...";

// A whole number grouped in thousands with the default locale's separator ("#,##0").
QString FormatGrouped(int64_t value);
// A fraction as a whole percentage: 0.37 gives "37%".
QString FormatPercent(double fraction);
// The statistics hint: empty without a provider, "Processing..." until the statistics are
// counted, TKProvider::NotCountedMessage when the count ended without a result, else the seven
// counters, one "Label: value" line each, joined by CR LF.
QString GetDocumentInfoText(const TKProvider* provider);

class TKMainStatusBar final : public QStatusBar {
  Q_OBJECT

 public:
  static constexpr int PanelCount = 4;
  static constexpr int FormatPanel = 0;
  static constexpr int LengthPanel = 1;
  static constexpr int SyncPanel = 2;
  static constexpr int ProgressPanel = 3;
  // Widths at 96 dpi; the length panel grows past its width to hold its text.
  static constexpr std::array<int, PanelCount> PanelWidths = {50, 235, 30, 50};
  // Room at 96 dpi beside a panel's text: its margins and the separator line.
  static constexpr int PanelTextPadding = 8;

  explicit TKMainStatusBar(QWidget* parent = nullptr);

  void SetView(TKView* view) { m_view = view; }
  // Null: sync counts as not active.
  void SetSyncStatus(const TKSyncStatus* status);

  QString PanelText(int panel) const { return m_texts.at(size_t(panel)); }
  void SetPanelText(int panel, const QString& text);
  void Clear();
  // The panel under x: widths are added from the left until they pass x; the last panel
  // takes everything to the right.
  int PanelAt(int x) const;
  int PanelWidth(int panel) const;
  // The hint over x; empty over the format and progress panels and without a document.
  QString HintAt(int x) const;
  bool SyncActive() const { return m_sync != nullptr && m_sync->IsStorageValid(); }
  // The icon panel 2 draws now.
  const QPixmap& SyncIcon() const { return SyncActive() ? m_icons[1] : m_icons[0]; }

  // The view's load progress: the format and length on the first report, the percentage in
  // panel 3 until the end. Returns the progress text for the caption ("37%", empty at the end).
  QString ViewOnLoadProgress(int64_t size, int64_t read);
  // The statistics are counted: the length with the total count.
  void ViewOnMoreInfo();
  // The find progress in panel 3 while below 1; emptied at 1 or not a number.
  void ShowFindProgress(float progress);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  TKProvider* Provider() const;
  // The provider while it holds a document.
  TKProvider* DocumentProvider() const;

  TKView* m_view = nullptr;
  const TKSyncStatus* m_sync = nullptr;
  std::array<QString, PanelCount> m_texts;
  std::array<QPixmap, 2> m_icons;  // 0: no account, 1: an account is stored
  QString m_shownHint;
};

// The path bar: one panel with the focused node's path, and a pop-up menu that copies it.
class TKPathStatusBar final : public QStatusBar {
  Q_OBJECT

 public:
  explicit TKPathStatusBar(QWidget* parent = nullptr);

  // The path as UTF-8; shown cut to a display limit, copied whole.
  const std::string& Text() const { return m_text; }
  void SetText(std::string text);
  QString DisplayText() const { return m_display; }

  // Puts the whole path on the clipboard.
  void NodePathCopy_miClick();

  QMenu* NodePath_pm;
  QAction* NodePathCopy_mi;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string m_text;
  QString m_display;
};

// Puts UTF-8 text on the clipboard through the desktop's clipboard sink; false when that fails.
bool CopyTextToClipboard(std::string_view text);

}  // namespace kv
