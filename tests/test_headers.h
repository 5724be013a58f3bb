// The headers most test programs include, precompiled once per test folder in the sanitizer
// builds; KV_TEST_HEADERS_GUI adds Qt's for the GUI tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef KV_TEST_HEADERS_GUI
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>
#if __has_include(<QTest>)
#include <QTest>
#endif
#endif
