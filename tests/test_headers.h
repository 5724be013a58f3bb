// The headers most test programs include, precompiled (see kv_test_headers in
// cmake/KVHelpers.cmake); KV_TEST_HEADERS_GUI adds Qt's for the GUI tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef KV_TEST_HEADERS_GUI
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#if __has_include(<QTest>)
#include <QTest>
#endif
#endif
