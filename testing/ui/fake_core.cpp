// fake-core: a stand-in for norvalet-core on the JSON-lines link, for the user interface's
// supervisor and client tests. It answers from a small script of its own, chosen by the method
// name of each request, and misbehaves on request:
//   FAKE_CORE_OUTPUT=<file>     write the file's bytes to standard output first, verbatim
//   FAKE_CORE_EXIT_AT_ONCE=<n>  then exit with code n without reading anything
//   FAKE_CORE_IGNORE_EOF=1      keep running after standard input ends (until killed)
//   FAKE_CORE_FLOOD_STDERR=<n>  write n MiB to standard error before anything else
//   FAKE_CORE_REFUSE=<n>        close standard input, log why on standard error, and exit with
//                               code n a moment later, as a core whose data folder is held does
// Methods: "echo" answers {method, id, params}; "empty" answers ok without p; "fail" answers the
// error {code "network", msg "网络错误"}; "silent" never answers; "twice" answers twice; "lines"
// writes each text of params.lines verbatim followed by params.end (default "\n") and then
// answers; "exit" exits with code 3 at once; "stderr" writes params.mib MiB to standard error
// and answers; "env" answers the value of the variable params.name; "later" is answered just
// before the next request is; every other method is never answered.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void writeOut(const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void floodStderr(long mib) {
  const std::string block(1024 * 1024, 'e');
  for (long i = 0; i < mib; ++i) std::fwrite(block.data(), 1, block.size(), stderr);
  std::fflush(stderr);
}

void answer(qint64 id, const QJsonObject& result, bool withResult = true) {
  QJsonObject frame{{"t", "res"}, {"id", id}, {"ok", true}};
  if (withResult) frame.insert("p", result);
  writeOut(QJsonDocument(frame).toJson(QJsonDocument::Compact) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const char* flood = std::getenv("FAKE_CORE_FLOOD_STDERR")) floodStderr(std::atol(flood));
  if (const char* output = std::getenv("FAKE_CORE_OUTPUT")) {
    QFile file(QString::fromLocal8Bit(output));
    if (file.open(QIODevice::ReadOnly)) writeOut(file.readAll());
  }
  if (const char* code = std::getenv("FAKE_CORE_EXIT_AT_ONCE")) return std::atoi(code);
  if (const char* code = std::getenv("FAKE_CORE_REFUSE")) {
    // The pause leaves the supervisor time to write into the shut pipe before the exit.
    ::close(STDIN_FILENO);
    std::fputs("time=t level=ERROR msg=核心退出 err=\"数据目录已被另一个 norvalet-core 进程使用: /d\"\n",
               stderr);
    std::fflush(stderr);
    ::usleep(300 * 1000);
    return std::atoi(code);
  }

  qint64 later = -1;  // the id of the held "later" request
  std::string raw;
  while (std::getline(std::cin, raw)) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(raw));
    const QJsonObject request = document.object();
    const qint64 id = request.value("id").toInteger();
    const QString method = request.value("m").toString();
    const QJsonObject params = request.value("p").toObject();
    if (later >= 0 && method != "later") {
      answer(later, {{"late", true}});
      later = -1;
    }
    if (method == "echo") {
      QJsonObject result{{"method", method}, {"id", id}};
      if (request.contains("p")) result.insert("params", params);
      answer(id, result);
    } else if (method == "empty") {
      answer(id, {}, false);
    } else if (method == "fail") {
      QJsonObject frame{{"t", "res"}, {"id", id}, {"ok", false},
                        {"e", QJsonObject{{"code", "network"}, {"msg", "网络错误"}}}};
      writeOut(QJsonDocument(frame).toJson(QJsonDocument::Compact) + "\n");
    } else if (method == "silent") {
      // Never answered.
    } else if (method == "twice") {
      answer(id, {{"n", 1}});
      answer(id, {{"n", 2}});
    } else if (method == "lines") {
      const QByteArray end = params.contains("end") ? params.value("end").toString().toUtf8() : "\n";
      for (const QJsonValue& line : params.value("lines").toArray()) {
        writeOut(line.toString().toUtf8() + end);
      }
      answer(id, {{"written", params.value("lines").toArray().size()}});
    } else if (method == "exit") {
      std::_Exit(3);
    } else if (method == "stderr") {
      floodStderr(params.value("mib").toInteger());
      answer(id, {{"flooded", true}});
    } else if (method == "env") {
      const QByteArray name = params.value("name").toString().toLocal8Bit();
      const char* value = std::getenv(name.constData());
      answer(id, {{"value", value ? QJsonValue(QString::fromLocal8Bit(value)) : QJsonValue()}});
    } else if (method == "later") {
      // Answered just before the next request's answer, long after its caller gave up.
      later = id;
    }
    // Every other method stays unanswered, as a slow core's would.
  }
  if (std::getenv("FAKE_CORE_IGNORE_EOF")) {
    for (;;) pause();
  }
  return 0;
}
