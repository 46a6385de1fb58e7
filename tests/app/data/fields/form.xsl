<?xml version="1.0" encoding="utf-8"?>
<!-- The card of the fields package: every kind of field the card's checks
     and handlers answer for, in page order, each at a place of its own (so
     that a hand finds them wherever the fonts put the page). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template name="label">
  <xsl:param name="text"/><xsl:param name="top"/>
  <div style="position: absolute; left: 12px; top: {$top}px; width: 110px; height: 24px"><xsl:value-of select="$text"/></div>
</xsl:template>
<xsl:template match="/">
<div style="position: relative; height: 450px; font: 14px sans-serif">
<xsl:call-template name="label"><xsl:with-param name="text">Jméno</xsl:with-param><xsl:with-param name="top">10</xsl:with-param></xsl:call-template>
<input type="text" id="name" NYFIELD="name" NYREF="_1_1" style="position: absolute; left: 130px; top: 10px; width: 240px; height: 22px"/>
<xsl:call-template name="label"><xsl:with-param name="text">Počet</xsl:with-param><xsl:with-param name="top">44</xsl:with-param></xsl:call-template>
<input type="text" id="num" NYFIELD="num" NYREF="_1_2" style="position: absolute; left: 130px; top: 44px; width: 240px; height: 22px"/>
<xsl:call-template name="label"><xsl:with-param name="text">Kontrola</xsl:with-param><xsl:with-param name="top">78</xsl:with-param></xsl:call-template>
<input type="text" id="bum" NYFIELD="bum" NYREF="_1_3" style="position: absolute; left: 130px; top: 78px; width: 240px; height: 22px"/>
<xsl:call-template name="label"><xsl:with-param name="text">Datum</xsl:with-param><xsl:with-param name="top">112</xsl:with-param></xsl:call-template>
<input type="text" id="d" NYFIELD="d" NYREF="_1_4" style="position: absolute; left: 130px; top: 112px; width: 240px; height: 22px"/>
<xsl:call-template name="label"><xsl:with-param name="text">Zaplaceno</xsl:with-param><xsl:with-param name="top">146</xsl:with-param></xsl:call-template>
<input type="text" id="paid" NYFIELD="paid" NYREF="_1_5" style="position: absolute; left: 130px; top: 146px; width: 240px; height: 22px"/>
<xsl:call-template name="label"><xsl:with-param name="text">Jednotka</xsl:with-param><xsl:with-param name="top">180</xsl:with-param></xsl:call-template>
<input type="text" id="unit" NYFIELD="unit" NYREF="_1_6" style="position: absolute; left: 130px; top: 180px; width: 240px; height: 22px"/>
<xsl:call-template name="label"><xsl:with-param name="text">Zámek</xsl:with-param><xsl:with-param name="top">214</xsl:with-param></xsl:call-template>
<input type="checkbox" id="lock" NYFIELD="lock" NYREF="_1_7" style="position: absolute; left: 130px; top: 214px; width: 22px; height: 22px; margin: 0"/>
<xsl:call-template name="label"><xsl:with-param name="text">Hotovo</xsl:with-param><xsl:with-param name="top">248</xsl:with-param></xsl:call-template>
<input type="checkbox" id="ok" NYFIELD="ok" NYREF="_1_8" style="position: absolute; left: 130px; top: 248px; width: 22px; height: 22px; margin: 0"/>
<xsl:call-template name="label"><xsl:with-param name="text">Poznámka</xsl:with-param><xsl:with-param name="top">282</xsl:with-param></xsl:call-template>
<textarea id="memo" NYFIELD="memo" NYREF="_1_9" style="position: absolute; left: 130px; top: 282px; width: 240px; height: 50px"><xsl:value-of select="/data/memo"/></textarea>
<xsl:call-template name="label"><xsl:with-param name="text">Volba</xsl:with-param><xsl:with-param name="top">346</xsl:with-param></xsl:call-template>
<input type="radio" id="pick" name="pick" NYFIELD="pick" NYREF="_1_10" style="position: absolute; left: 130px; top: 346px; width: 22px; height: 22px; margin: 0"/>
<div id="plain" style="position: absolute; left: 12px; top: 380px; width: 360px; height: 50px; background: #eef">Text stránky, který není polem.</div>
</div>
</xsl:template>
</xsl:stylesheet>
