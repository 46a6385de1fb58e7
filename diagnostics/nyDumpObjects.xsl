<?xml version="1.0" encoding="UTF-8"?>
<!--
  The script API reference as HTML: the reference document written by
  nyDumpReference (Path.xml) through this sheet (copied beside it as
  Path.xsl) gives Path.html. The articles are taken over as they are
  (elements "article" with the attribute title and HTML inside); the units,
  their constants, types, functions and classes are listed by name.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1250" indent="yes"
              doctype-public="-//W3C//DTD HTML 4.01//EN" doctype-system="http://www.w3.org/TR/html4/strict.dtd"/>
  <xsl:strip-space elements="*"/>
  <xsl:preserve-space elements="pre"/>

  <xsl:template match="/">
    <xsl:apply-templates select="reference"/>
  </xsl:template>

  <xsl:template match="reference">
    <html>
      <head>
        <title>raZorure – referenční příručka skriptového API</title>
        <style type="text/css">
          body { font-family: sans-serif; margin: 1em 2em; }
          h2 { border-bottom: 1px solid #888; margin-top: 2em; }
          h3 { margin-bottom: 0.3em; }
          table { border-collapse: collapse; margin-bottom: 1em; }
          td, th { border: 1px solid #ccc; padding: 2px 6px; vertical-align: top; text-align: left; }
          td.name { font-weight: bold; white-space: nowrap; }
          code, td.dcl { font-family: monospace; }
          ul.toc { columns: 3; }
          .date { color: #666; }
        </style>
      </head>
      <body>
        <h1>Referenční příručka skriptového API</h1>
        <p class="date">Vytvořeno <xsl:apply-templates select="datetime"/></p>
        <xsl:if test="articles/article">
          <h2>Články</h2>
          <xsl:apply-templates select="articles/article"/>
        </xsl:if>
        <h2>Jednotky</h2>
        <ul class="toc">
          <xsl:for-each select="units/unit">
            <xsl:sort select="@name"/>
            <li><a href="#unit-{@name}"><xsl:value-of select="@name"/></a></li>
          </xsl:for-each>
        </ul>
        <xsl:apply-templates select="units/unit">
          <xsl:sort select="@name"/>
        </xsl:apply-templates>
      </body>
    </html>
  </xsl:template>

  <!-- The date as the reference writes it (yyyymmdd) shown as d.m.yyyy. -->
  <xsl:template match="datetime">
    <xsl:choose>
      <xsl:when test="string-length(.) = 8 and translate(., '0123456789', '') = ''">
        <xsl:value-of select="concat(number(substring(., 7, 2)), '.', number(substring(., 5, 2)), '.', substring(., 1, 4))"/>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="."/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="article">
    <div class="article">
      <h3><xsl:value-of select="@title"/></h3>
      <xsl:copy-of select="node()"/>
    </div>
  </xsl:template>

  <xsl:template match="unit">
    <h2 id="unit-{@name}">Jednotka <xsl:value-of select="@name"/></h2>
    <xsl:apply-templates select="consts"/>
    <xsl:apply-templates select="types"/>
    <xsl:apply-templates select="functions"/>
    <xsl:apply-templates select="*[not(self::consts or self::types or self::functions or self::classes)]"/>
    <xsl:apply-templates select="classes/class">
      <xsl:sort select="@name"/>
    </xsl:apply-templates>
  </xsl:template>

  <xsl:template match="consts">
    <h3>Konstanty</h3>
    <xsl:call-template name="items"/>
  </xsl:template>
  <xsl:template match="types">
    <h3>Typy</h3>
    <xsl:call-template name="items"/>
  </xsl:template>
  <xsl:template match="functions">
    <h3>Funkce</h3>
    <xsl:call-template name="items"/>
  </xsl:template>
  <xsl:template match="*">
    <h3><xsl:value-of select="name()"/></h3>
    <xsl:call-template name="items"/>
  </xsl:template>

  <xsl:template match="class">
    <h3 id="class-{@name}">Třída <xsl:value-of select="@name"/></h3>
    <xsl:if test="string(dcl)">
      <p>Předek: <code><xsl:value-of select="dcl"/></code></p>
    </xsl:if>
    <xsl:for-each select="properties">
      <h4>Vlastnosti</h4>
      <xsl:call-template name="items"/>
    </xsl:for-each>
    <xsl:for-each select="methods">
      <h4>Metody</h4>
      <xsl:call-template name="items"/>
    </xsl:for-each>
  </xsl:template>

  <!-- The items of the current group: name and declaration, by name. -->
  <xsl:template name="items">
    <table>
      <xsl:for-each select="*">
        <xsl:sort select="@name"/>
        <tr>
          <td class="name"><xsl:value-of select="@name"/></td>
          <td class="dcl"><xsl:value-of select="dcl"/></td>
        </tr>
      </xsl:for-each>
    </table>
  </xsl:template>
</xsl:stylesheet>
