/*
 * Supplies the help text and runs the program. The application and the message loop are created
 * first, and the main dialog is set up and run modally inside a scope. Its destruction, and with
 * it its shutdown, therefore comes before the database threads are waited for. If a database call
 * is still running, the process leaves through _Exit, which skips static destructors and atexit
 * handlers.
 */
#include "factorytest/ui/fabrio_app.h"

#include <cstdio>
#include <cstdlib>

#include "factorytest/database_thread.h"
#include "factorytest/ui/fabrio_dlg.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"

namespace fabrio {

const char* UsageText() {
  return "Usage: fabrio [--help | --version] [Qt options]\n"
         "\n"
         "The factory test utility: drives a new panel CPU module's boot monitor over\n"
         "a serial line by an XML test script, logs every test session to the factory\n"
         "database and serves the module's image by TFTP.\n"
         "\n"
         "Settings live in the registry store under\n"
         "HKEY_CURRENT_USER \"Software\\Lumivane\\Fabrio\\Options\" (ComPort, ImageFile,\n"
         "XMLScriptFile, SQLServer, Database, OfflineDatabase, TFTPServer, MaxLines,\n"
         "...), and are changed with the \"Settings...\" button. SQLServer and\n"
         "Database name the factory's SQL Server (through ODBC); OfflineDatabase 1\n"
         "logs to this station's SQLite file instead; neither: no database.\n"
         "An empty TFTPServer runs\n"
         "  /usr/sbin/in.tftpd --foreground --secure --address 0.0.0.0:69 <image folder>\n"
         "The README's section \"Factory test station: the TFTP server\" says how to\n"
         "let it use port 69 without root (README.md at the top of the sources; where\n"
         "the programs are installed, share/doc/lumivane/README.md below their prefix,\n"
         "/usr/local/share/doc/lumivane/README.md by default).\n"
         "\n"
         "  --help       show this text and exit\n"
         "  --version    show the program's version and exit\n";
}

int CFabrioApp::InitInstance(int argc, char** argv) {
  platform::ui::Application application(argc, argv);
  platform::ui::MessageLoop loop;
  {
    CFabrioDlg dialog;
    // OnInitDialog is called by hand before exec. It loads the settings, starts the TFTP server,
    // opens the database and creates the engine.
    dialog.OnInitDialog();
    dialog.exec();
  }
  // A call the database never answered still runs on its thread, inside
  // the database's driver: the program ends without tearing the driver
  // down under it (the system closes its connection).
  if (!DatabaseThread::WaitForAllEnded(DatabaseThread::Clock::now())) {
    // _Exit does not flush stdio buffers, so all pending output is flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace fabrio
