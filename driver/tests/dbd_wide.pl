# Perl's DBD::ODBC on the driver through unixODBC, on a utf8 connection:
# connect, prepare with placeholders, execute, fetchrow_hashref with
# non-ASCII names and values, a long text read whole within LongReadLen and
# refused beyond it, and the catalog's table_info and column_info when the
# driver has the catalog functions. Prints each check and dies on the first
# difference.
#
# Debian builds DBD::ODBC without its Unicode support: it calls the narrow
# functions, so text crosses as the connection's bytes (UTF-8 here), and
# the script encodes and decodes it as such an application does.
# Usage: dbd_wide.pl CONNECTION-STRING
use strict;
use warnings;
use utf8;
use DBI;
use Encode qw(encode_utf8 decode_utf8);

binmode STDOUT, ':encoding(UTF-8)';
binmode STDERR, ':encoding(UTF-8)';

my ($connection) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:$connection", undef, undef,
                       {RaiseError => 1, PrintError => 0, AutoCommit => 1, LongReadLen => 65536, LongTruncOk => 0});

sub check {
    my ($what, $got, $expected) = @_;
    defined $got or $got = '(undef)';
    die "$what: got '$got', expected '$expected'\n" unless $got eq $expected;
    print "$what: ok\n";
}

print 'DBD::ODBC calls the ', ($dbh->{odbc_has_unicode} ? 'wide' : 'narrow'), " functions\n";
# Text to and from the driver in a narrow build: UTF-8 bytes.
my $has_unicode = $dbh->{odbc_has_unicode};
sub out { my ($s) = @_; return $has_unicode ? $s : encode_utf8($s) }
sub in { my ($s) = @_; return !defined $s || $has_unicode ? $s : decode_utf8($s) }

$dbh->do('create table pdw (k int, name varchar(40) NULL, body text NULL)');
my $insert = $dbh->prepare('insert into pdw (k, name, body) values (?, ?, ?)');
my $long = 'Grüße 日本語 ' x 2000;
$insert->execute(1, out('Grüße'), 'short');
$insert->execute(2, out('日本語 😀'), out($long));

my $select = $dbh->prepare(out('select k, name as [Größe], body from pdw where k = ?'));
$select->execute(1);
my $row = $select->fetchrow_hashref;
my %names = map { in($_) => $_ } keys %$row;
check('a hash key with a non-ASCII column name', join(',', sort keys %names), 'Größe,body,k');
check('a non-ASCII value', in($row->{$names{'Größe'}}), 'Grüße');
$select->finish;

$select->execute(2);
$row = $select->fetchrow_hashref;
check('characters beyond Latin-1 and the BMP', in($row->{$names{'Größe'}}), '日本語 😀');
check('a long text within LongReadLen', in($row->{body}), $long);
$select->finish;

{
    local $dbh->{LongReadLen} = 100;
    my $short = $dbh->prepare('select body from pdw where k = 2');
    $short->execute;
    my $refused = !eval { $short->fetchrow_arrayref; 1 };
    check('a long text beyond LongReadLen is refused', $refused ? 1 : 0, 1);
    $short->finish;
}

my $error = eval { $dbh->do(out('select * from [Tabelle_Größe]')); '' } // $@;
check('a server message with its non-ASCII name', in($error) =~ /Invalid object name 'Tabelle_Größe'/ ? 1 : 0, 1);

# SQL_API_SQLTABLES is 54, SQL_API_SQLCOLUMNS 40.
if ($dbh->func(54, 'GetFunctions') && $dbh->func(40, 'GetFunctions')) {
    my $tables = $dbh->table_info(undef, undef, 'pdw', 'TABLE')->fetchall_arrayref({});
    check('table_info', join(',', map { $_->{TABLE_NAME} } @$tables), 'pdw');
    my $columns = $dbh->column_info(undef, undef, 'pdw', '%')->fetchall_arrayref({});
    check('column_info', join(',', map { $_->{COLUMN_NAME} } @$columns), 'k,name,body');
} else {
    print "catalog functions: the driver has none yet\n";
}

$dbh->disconnect;
print "done\n";
