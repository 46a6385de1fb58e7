<?xml version="1.0" encoding="utf-8"?>
<!-- The help volume's page: a topic document ("topic" with "title" and
     "section" elements) becomes HTML; every section carries its anchor. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8"/>
  <xsl:template match="/topic">
    <div style="font-family: sans-serif; padding: 8px">
      <a name="top"/>
      <h2 style="color: #1d4f91"><xsl:value-of select="title"/></h2>
      <xsl:apply-templates select="section"/>
      <p style="border-top: 1px solid #999; padding-top: 6px; font-size: small">
        <a href="desktop.xml">Obsah</a> · <a href="form.xml">Formulář</a> · <a href="views.xml">Pohledy</a> ·
        <a href="dialogs.xml">Dialogy</a> · <a href="data.xml">Data a server</a> · <a href="tools.xml">Nástroje</a>
      </p>
    </div>
  </xsl:template>
  <xsl:template match="section">
    <a name="{@id}"/>
    <h3 style="color: #7a1f1f"><xsl:value-of select="@title"/></h3>
    <xsl:apply-templates select="p|ul"/>
  </xsl:template>
  <xsl:template match="p"><p><xsl:apply-templates/></p></xsl:template>
  <xsl:template match="ul"><ul><xsl:for-each select="li"><li><xsl:apply-templates/></li></xsl:for-each></ul></xsl:template>
  <xsl:template match="link"><a href="{@to}"><xsl:value-of select="."/></a></xsl:template>
  <xsl:template match="b"><b><xsl:value-of select="."/></b></xsl:template>
</xsl:stylesheet>
