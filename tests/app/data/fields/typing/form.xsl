<?xml version="1.0" encoding="utf-8"?>
<!-- The card of the typing package: the first field, a whole number, a
     value list whose edit text differs from its stored value, a field whose
     activation shows a message box, a note in an editable DIV, and the
     last field, each at a place of its own. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="position: relative; height: 300px; font: 14px sans-serif">
<div style="position: absolute; left: 12px; top: 10px">Jméno</div>
<input type="text" id="name" NYFIELD="name" NYREF="_1_1" style="position: absolute; left: 130px; top: 10px; width: 240px; height: 22px"/>
<div style="position: absolute; left: 12px; top: 44px">Počet</div>
<input type="text" id="num" NYFIELD="num" NYREF="_1_2" style="position: absolute; left: 130px; top: 44px; width: 240px; height: 22px"/>
<div style="position: absolute; left: 12px; top: 78px">Jednotka</div>
<input type="text" id="unit" NYFIELD="unit" NYREF="_1_3" style="position: absolute; left: 130px; top: 78px; width: 240px; height: 22px"/>
<div style="position: absolute; left: 12px; top: 112px">Se zprávou</div>
<input type="text" id="boxed" NYFIELD="boxed" NYREF="_1_4" style="position: absolute; left: 130px; top: 112px; width: 240px; height: 22px"/>
<div style="position: absolute; left: 12px; top: 146px">Poznámka</div>
<div contenteditable="true" id="note" NYFIELD="note" NYREF="_1_5" style="position: absolute; left: 130px; top: 146px; width: 240px; height: 40px; border: 1px solid #888"><xsl:value-of select="/data/note"/></div>
<div style="position: absolute; left: 12px; top: 200px">Konec</div>
<input type="text" id="last" NYFIELD="last" NYREF="_1_6" style="position: absolute; left: 130px; top: 200px; width: 240px; height: 22px"/>
<div id="plain" style="position: absolute; left: 12px; top: 240px; width: 360px; height: 50px; background: #eef">Text stránky, který není polem.</div>
</div>
</xsl:template>
</xsl:stylesheet>
