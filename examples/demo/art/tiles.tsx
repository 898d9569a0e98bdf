<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.10" tiledversion="1.10.2" name="tiles" tilewidth="16" tileheight="16" tilecount="64" columns="8">
 <image source="tiles.png" width="128" height="128"/>
 <tile id="8">
  <animation>
    <frame tileid="8" duration="250"/>
    <frame tileid="9" duration="250"/>
    <frame tileid="10" duration="250"/>
    <frame tileid="11" duration="250"/>
  </animation>
 </tile>
 <tile id="13">
  <properties>
   <property name="oneway" type="bool" value="true"/>
  </properties>
 </tile>
</tileset>
