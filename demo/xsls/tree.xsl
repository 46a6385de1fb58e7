<?xml version="1.0" encoding="utf-8"?>
<!-- A data document as a tree of values: every element with its name, its
     attributes and its text; a click on an element's name folds its part. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <div class="tree"><ul><xsl:apply-templates select="*"/></ul></div>
  </xsl:template>
  <xsl:template match="*">
    <li>
      <span class="name nyhandle"><xsl:value-of select="name()"/></span>
      <xsl:for-each select="@*">
        <span class="value">@<xsl:value-of select="name()"/>=<xsl:value-of select="."/></span>
      </xsl:for-each>
      <xsl:if test="not(*)"><span class="value"><xsl:value-of select="."/></span></xsl:if>
      <xsl:if test="*"><ul class="nyvisible"><xsl:apply-templates select="*"/></ul></xsl:if>
    </li>
  </xsl:template>
</xsl:stylesheet>
