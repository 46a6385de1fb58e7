<?xml version="1.0" encoding="windows-1250"?>
<!-- The demo form's page: each child of the data's root element as a row
     whose value cell is bound to the data node (NYREF, its node path) and
     is a field (NYFIELD). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <div style="background: #dfe9f5; padding: 12px; font-family: sans-serif">
      <h2 NYPARA="Osoba" style="color: #1d4f91">Ukázkový formulář</h2>
      <table style="background: #ffffff; border: 1px solid #1d4f91">
        <xsl:for-each select="/*/*">
          <tr>
            <td style="color: #7a1f1f"><xsl:value-of select="@caption"/></td>
            <td id="{name()}" NYFIELD="{name()}">
              <xsl:attribute name="NYREF"><xsl:for-each select="ancestor-or-self::*">_<xsl:value-of
                select="count(preceding-sibling::*) + 1"/></xsl:for-each></xsl:attribute>
            </td>
          </tr>
        </xsl:for-each>
      </table>
    </div>
  </xsl:template>
</xsl:stylesheet>
