<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ" sourcelanguage="en">
<context>
    <name>Coach</name>
    <message>
        <source>Edit ID</source>
        <translation>Upravit ID</translation>
    </message>
    <message>
        <source>Write ID</source>
        <translation>Zapsat ID</translation>
    </message>
    <message>
        <source>Read CVs</source>
        <translation>Číst CV</translation>
    </message>
</context>
<context>
    <name>DeviceComm</name>
    <message>
        <source>Driver Installation</source>
        <translation>Instalace ovladače</translation>
    </message>
    <message>
        <source>To update the firmware, the DFU driver must be installed.
Do you want to start the installation now?
Windows PowerShell will be launched with administrator privileges.</source>
        <translation>Pro aktualizaci firmwaru je nutné nainstalovat ovladač DFU.
Chcete nyní spustit instalaci?
Windows PowerShell bude spuštěn s oprávněním správce.</translation>
    </message>
    <message>
        <source>Unable to open the file %1 for writing</source>
        <translation>Soubor %1 nelze otevřít pro zápis</translation>
    </message>
    <message>
        <source>Failed to launch PowerShell elevated, error: %1</source>
        <translation>PowerShell se nepodařilo spustit s oprávněním správce, chyba: %1</translation>
    </message>
</context>
<context>
    <name>Loco</name>
    <message>
        <source>Loco</source>
        <translation>Lokomotiva</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Loco</source>
        <translation>Lokomotiva</translation>
    </message>
    <message>
        <source>Address using</source>
        <translation>Adresování</translation>
    </message>
    <message>
        <source>short address</source>
        <translation>krátká adresa</translation>
    </message>
    <message>
        <source>long address</source>
        <translation>dlouhá adresa</translation>
    </message>
    <message>
        <source>Front light</source>
        <translation>Přední světlo</translation>
    </message>
    <message>
        <source>Red tail lamp</source>
        <translation>Červené koncové světlo</translation>
    </message>
    <message>
        <source>Loco direction</source>
        <translation>Směr lokomotivy</translation>
    </message>
    <message>
        <source>Reverse</source>
        <translation>Obrátit</translation>
    </message>
    <message>
        <source>Loco is</source>
        <translation>Lokomotiva je</translation>
    </message>
    <message>
        <source>on the left</source>
        <translation>vlevo</translation>
    </message>
    <message>
        <source>on the right</source>
        <translation>vpravo</translation>
    </message>
    <message>
        <source>Coach formation</source>
        <translation>Souprava vozů</translation>
    </message>
    <message>
        <source>Interior light</source>
        <translation>Osvětlení interiéru</translation>
    </message>
    <message>
        <source>primary short address (CV1)</source>
        <translation>primární krátká adresa (CV1)</translation>
    </message>
    <message>
        <source>primary long address (CV17/18)</source>
        <translation>primární dlouhá adresa (CV17/18)</translation>
    </message>
    <message>
        <source>consist short address (CV19)</source>
        <translation>krátká adresa soupravy (CV19)</translation>
    </message>
    <message>
        <source>consist long address (CV19/CV20)</source>
        <translation>dlouhá adresa soupravy (CV19/CV20)</translation>
    </message>
    <message>
        <source>Controlling function</source>
        <translation>Ovládací funkce</translation>
    </message>
    <message>
        <source>Headlight</source>
        <translation>Reflektor</translation>
    </message>
    <message>
        <source>Keep light on in analog mode</source>
        <translation>Svítit i v analogovém režimu</translation>
    </message>
    <message>
        <source>Magnet action</source>
        <translation>Funkce magnetu</translation>
    </message>
    <message>
        <source>Cabin light</source>
        <translation>Osvětlení kabiny</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Vypnuto</translation>
    </message>
    <message>
        <source>Permanent toggle of interior lighting (on/off)</source>
        <translation>Trvalé přepnutí osvětlení interiéru (zap./vyp.)</translation>
    </message>
    <message>
        <source>Temporary activation of interior lighting for 6 s</source>
        <translation>Dočasné zapnutí osvětlení interiéru na 6 s</translation>
    </message>
    <message>
        <source>Temporary activation of interior lighting for 12 s</source>
        <translation>Dočasné zapnutí osvětlení interiéru na 12 s</translation>
    </message>
    <message>
        <source>Scan train formation</source>
        <translation>Vyhledat soupravu</translation>
    </message>
    <message>
        <source>Write configuration</source>
        <translation>Zapsat konfiguraci</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>Table of CVs</source>
        <translation>Tabulka CV</translation>
    </message>
    <message>
        <source>Coach #%1 DEC</source>
        <translation>Vůz č. %1 DEC</translation>
    </message>
    <message>
        <source>Coach #%1 HEX</source>
        <translation>Vůz č. %1 HEX</translation>
    </message>
    <message>
        <source>Coach #%1 BIN</source>
        <translation>Vůz č. %1 BIN</translation>
    </message>
    <message>
        <source>Writing configuration %1/%2</source>
        <translation>Zápis konfigurace %1/%2</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Aktualizace firmwaru</translation>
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
        <translation>Bylo nalezeno zařízení v režimu aktualizace firmwaru. Chcete do něj zapsat firmware Tilvaron?</translation>
    </message>
    <message>
        <source>Finishing coach %1, then closing.</source>
        <translation>Dokončuje se zápis vozu č. %1, poté se program zavře.</translation>
    </message>
</context>
<context>
    <name>MainWindowCommon</name>
    <message>
        <source>Info</source>
        <translation>Informace</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>O aplikaci...</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Jazyk</translation>
    </message>
</context>
<context>
    <name>TilvaronComm</name>
    <message>
        <source>Tilvaron not detected.</source>
        <translation>Tilvaron nebyl nalezen.</translation>
    </message>
    <message>
        <source>Tilvaron connected to %1.</source>
        <translation>Tilvaron připojen k %1.</translation>
    </message>
    <message>
        <source>Tilvaron connected to %1, but failed to open port.</source>
        <translation>Tilvaron připojen k %1, ale port se nepodařilo otevřít.</translation>
    </message>
    <message>
        <source>Tilvaron disconnected.</source>
        <translation>Tilvaron odpojen.</translation>
    </message>
    <message>
        <source>Tilvaron in DFU mode connected to USB, updating FW...</source>
        <translation>Tilvaron v režimu DFU připojen k USB, aktualizuji FW...</translation>
    </message>
    <message>
        <source>Tilvaron firmware is outdated. Do you want to update it?

Current Tilvaron:
%1.%2 %3
%4

New version:
%5.%6 %7
%8</source>
        <translation>Firmware zařízení Tilvaron je zastaralý. Chcete jej aktualizovat?

Současný Tilvaron:
%1.%2 %3
%4

Nová verze:
%5.%6 %7
%8</translation>
    </message>
    <message>
        <source>Passenger coach with interior
light (16)</source>
        <translation>Osobní vůz s osvětlením
interiéru (16)</translation>
    </message>
    <message>
        <source>Passenger coach with interior
and bi-directional red tail lights (17)</source>
        <translation>Osobní vůz s osvětlením interiéru
a obousměrnými červenými koncovými světly (17)</translation>
    </message>
    <message>
        <source>Passenger coach with interior
and single ended red tail lights (18)</source>
        <translation>Osobní vůz s osvětlením interiéru
a jednostrannými červenými koncovými světly (18)</translation>
    </message>
    <message>
        <source>Control car with interior and
single ended head and tail lights (20)</source>
        <translation>Řídicí vůz s osvětlením interiéru a
jednostrannými čelními a koncovými světly (20)</translation>
    </message>
    <message>
        <source>Firmware update failed (error %1).</source>
        <translation>Aktualizace firmwaru selhala (chyba %1).</translation>
    </message>
    <message>
        <source>Firmware update failed (error %1): %2</source>
        <translation>Aktualizace firmwaru selhala (chyba %1): %2</translation>
    </message>
</context>
<context>
    <name>TrainFormation</name>
    <message>
        <source>Reading...</source>
        <translation>Čtení...</translation>
    </message>
    <message>
        <source>Writing...</source>
        <translation>Zápis...</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Chyba!</translation>
    </message>
</context>
<context>
    <name>UsbDfu</name>
    <message>
        <source>Erasing memory</source>
        <translation>Mazání paměti</translation>
    </message>
    <message>
        <source>Writing FW</source>
        <translation>Zápis FW</translation>
    </message>
</context>
</TS>
