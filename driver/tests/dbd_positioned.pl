#!/usr/bin/perl
# DBD::ODBC as an application of the driver: an UPDATE ... WHERE CURRENT OF
# the cursor of a statement whose rows are still being fetched, named by the
# statement's CursorName attribute. Arguments: data source, password.
use strict;
use warnings;
use DBI;

my ($dsn, $password) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn", 'sa', $password,
                       {RaiseError => 1, PrintError => 0, AutoCommit => 1});
$dbh->do('create table perlpos (k int, a varchar(10))');
$dbh->do("insert into perlpos values ($_, 'v$_')") for 1 .. 4;

my $sth = $dbh->prepare('SELECT k, a FROM perlpos FOR UPDATE');
$sth->execute;
my $row;
$row = $sth->fetchrow_arrayref for 1 .. 3;
my $name = $sth->{CursorName};
my $count = $dbh->do("UPDATE perlpos SET a = 'perl' WHERE CURRENT OF $name");
print "cursor $name on row $row->[0] updated $count\n";
$sth->finish;

my $changed = $dbh->selectcol_arrayref("select k from perlpos where a = 'perl' order by k");
print "changed @$changed\n";
$dbh->disconnect;
