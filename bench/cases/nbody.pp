{ The n-body simulation of the Sun and the four outer planets: 10 000 steps
  of Double arithmetic on an array of records; the energy after the steps,
  in units of 10^-9, is the check. }
program nbody;
{$mode objfpc}
uses SysUtils;
type
  TBody = record
    X, Y, Z, VX, VY, VZ, Mass: Double;
  end;
var
  bodies: array of TBody;
  solarMass, daysPerYear: Double;
  count: Integer;

procedure SetBody(b: Integer; x, y, z, vx, vy, vz, mass: Double);
begin
  bodies[b].X := x;
  bodies[b].Y := y;
  bodies[b].Z := z;
  bodies[b].VX := vx * daysPerYear;
  bodies[b].VY := vy * daysPerYear;
  bodies[b].VZ := vz * daysPerYear;
  bodies[b].Mass := mass * solarMass;
end;

procedure Advance(dt: Double);
var
  i, j: Integer;
  dx, dy, dz, dsq, dist, mag, bim, bjm: Double;
begin
  for i := 0 to count - 1 do
  begin
    bim := bodies[i].Mass;
    for j := i + 1 to count - 1 do
    begin
      dx := bodies[i].X - bodies[j].X;
      dy := bodies[i].Y - bodies[j].Y;
      dz := bodies[i].Z - bodies[j].Z;
      dsq := dx * dx + dy * dy + dz * dz;
      dist := Sqrt(dsq);
      mag := dt / (dsq * dist);
      bjm := bodies[j].Mass * mag;
      bodies[i].VX := bodies[i].VX - dx * bjm;
      bodies[i].VY := bodies[i].VY - dy * bjm;
      bodies[i].VZ := bodies[i].VZ - dz * bjm;
      bim := bodies[i].Mass * mag;
      bodies[j].VX := bodies[j].VX + dx * bim;
      bodies[j].VY := bodies[j].VY + dy * bim;
      bodies[j].VZ := bodies[j].VZ + dz * bim;
    end;
  end;
  for i := 0 to count - 1 do
  begin
    bodies[i].X := bodies[i].X + dt * bodies[i].VX;
    bodies[i].Y := bodies[i].Y + dt * bodies[i].VY;
    bodies[i].Z := bodies[i].Z + dt * bodies[i].VZ;
  end;
end;

{ The Sun takes the momentum of the planets. }
procedure Offset;
var
  i: Integer;
  px, py, pz: Double;
begin
  px := 0;
  py := 0;
  pz := 0;
  for i := 0 to count - 1 do
  begin
    px := px + bodies[i].VX * bodies[i].Mass;
    py := py + bodies[i].VY * bodies[i].Mass;
    pz := pz + bodies[i].VZ * bodies[i].Mass;
  end;
  bodies[0].VX := -px / solarMass;
  bodies[0].VY := -py / solarMass;
  bodies[0].VZ := -pz / solarMass;
end;

function Energy: Double;
var
  i, j: Integer;
  e, dx, dy, dz: Double;
begin
  e := 0;
  for i := 0 to count - 1 do
  begin
    e := e + 0.5 * bodies[i].Mass * (bodies[i].VX * bodies[i].VX + bodies[i].VY * bodies[i].VY +
      bodies[i].VZ * bodies[i].VZ);
    for j := i + 1 to count - 1 do
    begin
      dx := bodies[i].X - bodies[j].X;
      dy := bodies[i].Y - bodies[j].Y;
      dz := bodies[i].Z - bodies[j].Z;
      e := e - bodies[i].Mass * bodies[j].Mass / Sqrt(dx * dx + dy * dy + dz * dz);
    end;
  end;
  Result := e;
end;

function Work: Int64;
var
  k: Integer;
begin
  solarMass := 4 * Pi * Pi;
  daysPerYear := 365.24;
  count := 5;
  SetLength(bodies, count);
  SetBody(0, 0, 0, 0, 0, 0, 0, 1);
  SetBody(1, 4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
    0.00166007664274403694, 0.00769901118419740425, -0.0000690460016972063023, 0.000954791938424326609);
  SetBody(2, 8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
    -0.00276742510726862411, 0.00499852801234917238, 0.0000230417297573763929, 0.000285885980666130812);
  SetBody(3, 12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
    0.00296460137564761618, 0.00237847173959480950, -0.0000296589568540237556, 0.0000436624404335156298);
  SetBody(4, 15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
    0.00268067772490389322, 0.00162824170038242295, -0.0000951592254519715870, 0.0000515138902046611451);
  Offset;
  for k := 1 to 10000 do Advance(0.01);
  Result := Round(Energy * 1000000000);
end;

{$I timing.inc}
