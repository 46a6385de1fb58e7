<?xml version="1.0" encoding="utf-8"?>
<!-- The demo form's page: each child of the data's root element is a row
     whose control is bound to the data node (NYREF, its node path) and is a
     field (NYFIELD): a line of text, a check box for "alergie", a memo for
     "poznamka". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <div>
      <h2 NYPARA="Pacient">Pacient</h2>
      <table class="form">
        <xsl:for-each select="/*/*">
          <xsl:variable name="ref"><xsl:for-each select="ancestor-or-self::*">_<xsl:value-of
            select="count(preceding-sibling::*) + 1"/></xsl:for-each></xsl:variable>
          <tr>
            <td class="label"><xsl:value-of select="@caption"/></td>
            <td>
              <xsl:choose>
                <xsl:when test="name() = 'alergie'">
                  <input type="checkbox" id="{name()}" NYFIELD="{name()}" NYREF="{$ref}"/>
                </xsl:when>
                <xsl:when test="name() = 'poznamka'">
                  <textarea id="{name()}" NYFIELD="{name()}" NYREF="{$ref}"><xsl:text> </xsl:text></textarea>
                </xsl:when>
                <xsl:otherwise>
                  <input type="text" id="{name()}" NYFIELD="{name()}" NYREF="{$ref}"/>
                </xsl:otherwise>
              </xsl:choose>
            </td>
          </tr>
        </xsl:for-each>
      </table>
      <p style="font-size: small; color: #555">Tab: další pole · Alt+Dolů: pomůcka (kalendář, seznam) · F1: nápověda k poli</p>
    </div>
  </xsl:template>
</xsl:stylesheet>
