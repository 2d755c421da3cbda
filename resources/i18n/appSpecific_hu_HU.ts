<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hu_HU" sourcelanguage="en">
<context>
    <name>Coach</name>
    <message>
        <source>Edit ID</source>
        <translation>ID szerkesztése</translation>
    </message>
    <message>
        <source>Write ID</source>
        <translation>ID írása</translation>
    </message>
    <message>
        <source>Read CVs</source>
        <translation>CV-k olvasása</translation>
    </message>
</context>
<context>
    <name>DeviceComm</name>
    <message>
        <source>Driver Installation</source>
        <translation>Illesztőprogram telepítése</translation>
    </message>
    <message>
        <source>To update the firmware, the DFU driver must be installed.
Do you want to start the installation now?
Windows PowerShell will be launched with administrator privileges.</source>
        <translation>A firmware frissítéséhez telepíteni kell a DFU illesztőprogramot.
Elindítja most a telepítést?
A Windows PowerShell rendszergazdai jogokkal indul el.</translation>
    </message>
    <message>
        <source>Unable to open the file %1 for writing</source>
        <translation>A(z) %1 fájl nem nyitható meg írásra</translation>
    </message>
    <message>
        <source>Failed to launch PowerShell elevated, error: %1</source>
        <translation>A PowerShell nem indítható rendszergazdai jogokkal, hiba: %1</translation>
    </message>
</context>
<context>
    <name>Loco</name>
    <message>
        <source>Loco</source>
        <translation>Mozdony</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Loco</source>
        <translation>Mozdony</translation>
    </message>
    <message>
        <source>Address using</source>
        <translation>Címzés</translation>
    </message>
    <message>
        <source>short address</source>
        <translation>rövid cím</translation>
    </message>
    <message>
        <source>long address</source>
        <translation>hosszú cím</translation>
    </message>
    <message>
        <source>Front light</source>
        <translation>Homlokfény</translation>
    </message>
    <message>
        <source>Red tail lamp</source>
        <translation>Piros zárófény</translation>
    </message>
    <message>
        <source>Loco direction</source>
        <translation>Mozdony iránya</translation>
    </message>
    <message>
        <source>Reverse</source>
        <translation>Megfordítás</translation>
    </message>
    <message>
        <source>Loco is</source>
        <translation>A mozdony</translation>
    </message>
    <message>
        <source>on the left</source>
        <translation>bal oldalon</translation>
    </message>
    <message>
        <source>on the right</source>
        <translation>jobb oldalon</translation>
    </message>
    <message>
        <source>Coach formation</source>
        <translation>Kocsisor</translation>
    </message>
    <message>
        <source>Interior light</source>
        <translation>Belső világítás</translation>
    </message>
    <message>
        <source>primary short address (CV1)</source>
        <translation>elsődleges rövid cím (CV1)</translation>
    </message>
    <message>
        <source>primary long address (CV17/18)</source>
        <translation>elsődleges hosszú cím (CV17/18)</translation>
    </message>
    <message>
        <source>consist short address (CV19)</source>
        <translation>szerelvény rövid címe (CV19)</translation>
    </message>
    <message>
        <source>consist long address (CV19/CV20)</source>
        <translation>szerelvény hosszú címe (CV19/CV20)</translation>
    </message>
    <message>
        <source>Controlling function</source>
        <translation>Vezérlő funkció</translation>
    </message>
    <message>
        <source>Headlight</source>
        <translation>Fényszóró</translation>
    </message>
    <message>
        <source>Keep light on in analog mode</source>
        <translation>Analóg módban is világít</translation>
    </message>
    <message>
        <source>Magnet action</source>
        <translation>Mágnes funkciója</translation>
    </message>
    <message>
        <source>Cabin light</source>
        <translation>Vezetőfülke-világítás</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Kikapcsolva</translation>
    </message>
    <message>
        <source>Permanent toggle of interior lighting (on/off)</source>
        <translation>A belső világítás tartós kapcsolása (be/ki)</translation>
    </message>
    <message>
        <source>Temporary activation of interior lighting for 6 s</source>
        <translation>A belső világítás ideiglenes bekapcsolása 6 mp-re</translation>
    </message>
    <message>
        <source>Temporary activation of interior lighting for 12 s</source>
        <translation>A belső világítás ideiglenes bekapcsolása 12 mp-re</translation>
    </message>
    <message>
        <source>Scan train formation</source>
        <translation>Szerelvény felderítése</translation>
    </message>
    <message>
        <source>Write configuration</source>
        <translation>Konfiguráció írása</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Teszt</translation>
    </message>
    <message>
        <source>Table of CVs</source>
        <translation>CV-táblázat</translation>
    </message>
    <message>
        <source>Coach #%1 DEC</source>
        <translation>%1. kocsi DEC</translation>
    </message>
    <message>
        <source>Coach #%1 HEX</source>
        <translation>%1. kocsi HEX</translation>
    </message>
    <message>
        <source>Coach #%1 BIN</source>
        <translation>%1. kocsi BIN</translation>
    </message>
    <message>
        <source>Writing configuration %1/%2</source>
        <translation>Konfiguráció írása %1/%2</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Firmware-frissítés</translation>
    </message>
    <message>
        <source>DEC</source>
        <translation>DEC</translation>
    </message>
    <message>
        <source>HEX</source>
        <translation>HEX</translation>
    </message>
    <message>
        <source>BIN</source>
        <translation>BIN</translation>
    </message>
    <message>
        <source>A device in firmware-update mode was found. Do you want to write the Tilvaron firmware to it?</source>
        <translation>Firmware-frissítési módban lévő eszköz található. Szeretné ráírni a Tilvaron firmware-t?</translation>
    </message>
    <message>
        <source>Finishing coach %1, then closing.</source>
        <translation>%1. kocsi írásának befejezése, utána a program bezárul.</translation>
    </message>
</context>
<context>
    <name>MainWindowCommon</name>
    <message>
        <source>Info</source>
        <translation>Infó</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Névjegy...</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Nyelv</translation>
    </message>
</context>
<context>
    <name>TilvaronComm</name>
    <message>
        <source>Tilvaron not detected.</source>
        <translation>A Tilvaron nem található.</translation>
    </message>
    <message>
        <source>Tilvaron connected to %1.</source>
        <translation>A Tilvaron csatlakoztatva: %1.</translation>
    </message>
    <message>
        <source>Tilvaron connected to %1, but failed to open port.</source>
        <translation>A Tilvaron csatlakoztatva: %1, de a portot nem sikerült megnyitni.</translation>
    </message>
    <message>
        <source>Tilvaron disconnected.</source>
        <translation>A Tilvaron leválasztva.</translation>
    </message>
    <message>
        <source>Tilvaron in DFU mode connected to USB, updating FW...</source>
        <translation>A Tilvaron DFU módban csatlakozik az USB-re, FW frissítése...</translation>
    </message>
    <message>
        <source>Tilvaron firmware is outdated. Do you want to update it?

Current Tilvaron:
%1.%2 %3
%4

New version:
%5.%6 %7
%8</source>
        <translation>A Tilvaron firmware-je elavult. Szeretné frissíteni?

Jelenlegi Tilvaron:
%1.%2 %3
%4

Új verzió:
%5.%6 %7
%8</translation>
    </message>
    <message>
        <source>Passenger coach with interior
light (16)</source>
        <translation>Személykocsi belső
világítással (16)</translation>
    </message>
    <message>
        <source>Passenger coach with interior
and bi-directional red tail lights (17)</source>
        <translation>Személykocsi belső világítással
és kétirányú piros zárófényekkel (17)</translation>
    </message>
    <message>
        <source>Passenger coach with interior
and single ended red tail lights (18)</source>
        <translation>Személykocsi belső világítással
és egyoldali piros zárófényekkel (18)</translation>
    </message>
    <message>
        <source>Control car with interior and
single ended head and tail lights (20)</source>
        <translation>Vezérlőkocsi belső világítással és
egyoldali fényszórókkal és zárófényekkel (20)</translation>
    </message>
    <message>
        <source>Firmware update failed (error %1).</source>
        <translation>A firmware frissítése nem sikerült (hiba: %1).</translation>
    </message>
    <message>
        <source>Firmware update failed (error %1): %2</source>
        <translation>A firmware frissítése nem sikerült (hiba: %1): %2</translation>
    </message>
</context>
<context>
    <name>TrainFormation</name>
    <message>
        <source>Reading...</source>
        <translation>Olvasás...</translation>
    </message>
    <message>
        <source>Writing...</source>
        <translation>Írás...</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Hiba!</translation>
    </message>
</context>
<context>
    <name>UsbDfu</name>
    <message>
        <source>Erasing memory</source>
        <translation>Memória törlése</translation>
    </message>
    <message>
        <source>Writing FW</source>
        <translation>FW írása</translation>
    </message>
</context>
</TS>
