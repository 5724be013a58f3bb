#include "viewer/provider.h"

#include <cstring>
#include <utility>

#include "platform/files.h"

namespace kv {

TKClassTable<TKProviderFactory> ProviderClasses{};

namespace {

TKDesktopServices* InstalledDesktop = nullptr;

std::string ErrnoText(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Cuts s to at most limit bytes without splitting a UTF-8 character.
void CutOnCharBoundary(std::string& s, size_t limit) {
  if (s.size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
}

// The export's words for a failed step of the replacement.
TKException ReplaceError(const TFileError& error, const std::string& folder, const std::string& target) {
  switch (error.Step) {
    case fsCreate:
      return TKException(ErrnoText("cannot create a file in", folder, error.Number));
    case fsPermissions:
      return TKException(ErrnoText("cannot set the permissions of", target, error.Number));
    case fsLink:
      return TKException(ErrnoText("cannot create", target, error.Number));
    case fsReplace:
      return TKException(ErrnoText("cannot replace", target, error.Number));
    default:
      return TKException(ErrnoText("cannot write", target, error.Number));
  }
}

}  // namespace

void SetDesktopServices(TKDesktopServices* services) { InstalledDesktop = services; }
TKDesktopServices* DesktopServices() { return InstalledDesktop; }

std::string ExportFileName(const std::string& loadedFileName, const std::string& nodePath,
                           TKTextFormat textFormat) {
  const size_t slash = loadedFileName.rfind('/');
  std::string name = slash == std::string::npos ? loadedFileName : loadedFileName.substr(slash + 1);
  for (int i = 0; i < 2; ++i) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
  }
  if (!nodePath.empty()) name += " - " + nodePath;
  if (textFormat == ktfMinified || textFormat == ktfFormatted) name += " - " + GetEnumText(textFormat);
  // The node path is document content: it must never name another folder or hold bytes that
  // file dialogs and shells mangle.
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || b < 0x20 || b == 0x7F) c = '_';
  }
  CutOnCharBoundary(name, MaxFileNameBytes);
  return name;
}

void WriteFileReplacing(const std::string& path, const std::function<void(TTextWriter&)>& write) {
  if (path.empty()) throw TKException("no file name");
  const TReplaceTarget target = ResolveReplaceTarget(path);
  switch (target.Refusal) {
    case TReplaceTarget::rNone:
      break;
    case TReplaceTarget::rForeignLink:
      throw TKException("not following another user's link: " + path);
    case TReplaceTarget::rNotRegular:
      throw TKException("not a regular file: " + target.Path);
    case TReplaceTarget::rNotWritable:
      throw TKException("file is not writable: " + target.Path);
  }
  const std::string folder = FolderOf(target.Path);

  TFileReplacement temp;
  if (const TFileError error = temp.Create(target); error.Failed()) throw ReplaceError(error, folder, target.Path);
  {
    TFileSink sink(temp.Fd());
    // The writes overlap the making of the content.
    TTextWriter writer(sink, TTextWriter::StreamBufferSize, true);
    write(writer);
    writer.Flush();
  }
  // The file's own mode only now that its content is complete: until here only we could read it.
  const TFileError error = temp.Commit(target.Mode, target.Path);
  if (error.Failed()) throw ReplaceError(error, folder, target.Path);
}

TKProvider::TKProvider() { CreateSaveDialog(); }

TKProvider::~TKProvider() {
  m_saveDialog.reset();
  m_text.reset();
}

bool TKProvider::TryFree(std::unique_ptr<TKProvider>& provider) {
  if (provider && provider->IsBusy()) return false;
  provider.reset();
  return true;
}

void TKProvider::CreateSaveDialog() {
  if (TKDesktopServices* desktop = DesktopServices()) m_saveDialog = desktop->CreateSaveDialog();
  if (!m_saveDialog) return;
  m_saveDialog->Filter = std::string(ExportFilter);
  m_saveDialog->FilterIndex = 1;
  m_saveDialog->AskOverwrite = true;
}

bool TKProvider::Close() {
  if (m_busy) return false;
  StopMoreInfo();
  // Rows point into the text: they go first.
  if (m_viewer != nullptr) m_viewer->Store().Clear();
  m_text.reset();
  return true;
}

void TKProvider::ShowError(std::string_view message) {
  if (m_view != nullptr) m_view->ShowError(std::string(message));
}

void TKProvider::CopyToClipboard(const TVNode* node, TKFormat format, TKTextFormat textFormat) {
  try {
    TKDesktopServices* desktop = DesktopServices();
    if (desktop == nullptr) throw TKException("no clipboard");
    std::unique_ptr<TKClipboardText> text = desktop->BeginClipboardText();
    {
      TTextWriter writer(*text);
      WriteValue(writer, node, format, textFormat);
      writer.Flush();
    }
    text->Commit();
  } catch (const std::exception&) {
    ShowError(CopyErrorMessage);
  }
}

void TKProvider::ExportToFile(const TVNode* node, TKFormat format, TKTextFormat textFormat) {
  if (m_saveDialog == nullptr) CreateSaveDialog();  // the desktop came after the provider
  if (m_saveDialog == nullptr) return;
  std::string nodePath;
  if (node != nullptr && !IsRootNode(node) && m_viewer != nullptr) nodePath = m_viewer->GetNodePath(node);
  m_saveDialog->FileName = ExportFileName(m_fileName, nodePath, textFormat);
  if (format == kfJSON)
    m_saveDialog->FilterIndex = 1;
  else if (format == kfXML)
    m_saveDialog->FilterIndex = 2;
  else
    return;
  // The dialog runs the event loop, where an automatic reload may replace the document and
  // free its rows; the text held here keeps its address from being reused meanwhile.
  const TKTextRef document = m_text;
  if (!m_saveDialog->Execute()) return;
  if (m_text != document && node != nullptr && !IsRootNode(node)) {
    ShowError(ExportErrorMessage);
    return;
  }
  TKFormat chosen;
  if (m_saveDialog->FilterIndex == 1)
    chosen = kfJSON;
  else if (m_saveDialog->FilterIndex == 2)
    chosen = kfXML;
  else
    return;
  try {
    WriteFileReplacing(m_saveDialog->FileName,
                       [&](TTextWriter& writer) { WriteValue(writer, node, chosen, textFormat); });
  } catch (const std::exception&) {
    ShowError(ExportErrorMessage);
  }
}

}  // namespace kv
