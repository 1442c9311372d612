#pragma once

#include <QString>

// Values the settings put in place for the whole process and that other units read: the update
// flow takes the server address and the automatic mode, the binding dialog its address
// template.
struct TProcessSettings
{
    QString UpdateServer;    // plain URL of the update server
    QString BindingTemplate; // "Testweb"; empty means the built-in template
    bool AutoMode = false;   // the running update check was not asked for by the user
};

TProcessSettings& ProcessSettings();

// The built-in update server, used when the settings name none.
inline constexpr char BuiltInUpdateServer[] = "ftp://varnix:vx2010@update.vadaziv.example/Varnix/";

// The application's help file name, looked up in the program folder.
inline constexpr char ApplicationHelpFile[] = "Help.chm";

// "UpdateServer" is stored scrambled: Base64 of a 16-bit key (low byte first) followed by the
// scrambled bytes. Only the first (length modulo 256) bytes are unscrambled, as the values in
// the field have always been read.
QByteArray UnscrambleServerAddress(const QByteArray& base64);
