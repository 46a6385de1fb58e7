<?xml version="1.0" encoding="utf-8"?>
<!-- The page of the card cekani.xml: the field "name" where the card's
     other style sheet has it, two buttons and a plain element whose
     handlers wait in a box or the wait window, and above them a wide
     button that closes the card (found by a hand anywhere in the upper part
     of a dialog holding the card). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="position: relative; height: 420px; font: 14px sans-serif">
<div style="position: absolute; left: 12px; top: 10px; width: 110px; height: 24px">Jméno</div>
<input type="text" id="name" NYFIELD="name" NYREF="_1_1" style="position: absolute; left: 130px; top: 10px; width: 240px; height: 22px"/>
<button type="button" id="ptat" name="ptat" NYREF="_1_3" style="position: absolute; left: 10px; top: 200px; width: 300px; height: 150px">Zeptat se</button>
<div id="klik" NYREF="_1_6" style="position: absolute; left: 320px; top: 200px; width: 300px; height: 150px; background: #eef">Klepnutí ukáže zprávu</div>
<button type="button" id="cekat" name="cekat" NYREF="_1_4" style="position: absolute; left: 10px; top: 360px; width: 610px; height: 40px">Čekat na odpověď</button>
<button type="button" id="zavrit" name="zavrit" NYREF="_1_5" style="position: absolute; left: 10px; top: 40px; width: 610px; height: 150px">Zavřít kartu</button>
</div>
</xsl:template>
</xsl:stylesheet>
