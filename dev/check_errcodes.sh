#!/usr/bin/env bash
# Checks that an errcode is the identity of one check: prints every named
# errcode constant (kVktErrX..., kErrX...) that two headers define, as
#   NAME: defined at FILE:LINE FILE:LINE
# every one that nothing uses, as
#   NAME: FILE:LINE is set nowhere
# and every literal non-zero errcode that is set at more than one site, as
#   ERRCODE (SPACE): FILE:LINE FILE:LINE ...
# and exits 1 when there is one. A site is a call of a function that takes
# an errcode: any function (or constructor) declared with a parameter whose
# name ends in "errcode" (vktSetStatus, vktSetFileStatus, CVktException,
# vktCnetSet, a file's own helper ...); the argument in that place is the
# errcode set; a parameter of type uint32_t is an errcode of the
# thesaurus's status record, numbered apart from the engine's. A function
# declared in a header counts everywhere, one declared in a source file only
# there. Named constants are not counted: a constant set at several sites is
# one check written once.
# Usage: check_errcodes.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
dirs=()
for d in engine platform common keeper admin procedures tools; do [ -d "$d" ] && dirs+=("$d"); done
[ ${#dirs[@]} -eq 0 ] && exit 0
status=0
find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' -o -name '*.inc' \) -print0 | sort -z |
  xargs -0 perl -e '
  use strict; use warnings;
  my (%text, %takes);
  for my $f (@ARGV) {
    open(my $in, "<", $f) or die "$f: $!";
    local $/; my $s = <$in>; close $in;
    # Comments and strings become blanks (line breaks kept).
    $s =~ s{//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27}{ my $m = $&; $m =~ s/[^\n]/ /g; $m }gse;
    $text{$f} = $s;
    # Declarations: NAME(... TYPE xxxerrcode ...).
    while ($s =~ /\b([A-Za-z_]\w*)\s*\(([^()]*\berrcode\b[^()]*|[^()]*\w+errcode\b[^()]*)\)/g) {
      my ($name, $params) = ($1, $2);
      next if $name =~ /^(if|while|for|switch|return|sizeof)$/;
      my @p = split /,/, $params;
      for my $i (0 .. $#p) {
        next unless $p[$i] =~ /\b(int|int32_t|uint32_t|long|short|uint16_t|int16_t)\s*&?\s*\w*errcode\s*(=.*)?$/;
        my $space = $1 eq "uint32_t" ? "thesaurus" : "engine";
        # Declared in a header: every file may call it; else only its file.
        my $scope = $f =~ /\.h$/ ? "" : $f;
        $takes{$scope}{$name}{$i} = $space;
      }
    }
  }
  my %sites;
  for my $f (sort keys %text) {
    my $s = $text{$f};
    my %here = (%{$takes{""} || {}}, %{$takes{$f} || {}});
    for my $name (keys %here) {
      while ($s =~ /\b\Q$name\E\s*(?:<[^<>;(){}]*>)?\s*\(/g) {
        my $start = pos($s);
        # The arguments, split at top-level commas.
        my $depth = 1; my @args; my $cur = "";
        my $i = $start;
        while ($i < length($s) && $depth > 0) {
          my $c = substr($s, $i, 1);
          if ($c eq "(" || $c eq "[" || $c eq "{") { $depth++; }
          elsif ($c eq ")" || $c eq "]" || $c eq "}") { $depth--; last if $depth == 0; }
          if ($c eq "," && $depth == 1) { push @args, $cur; $cur = ""; } else { $cur .= $c; }
          $i++;
        }
        push @args, $cur;
        for my $at (keys %{$here{$name}}) {
          next unless defined $args[$at];
          my $a = $args[$at]; $a =~ s/^\s+|\s+$//g;
          # A literal, or the literals of a choice (COND ? A : B).
          my @codes = $a =~ /^\d+$/ ? ($a) : $a =~ /\?\s*(\w+)\s*:\s*(\w+)$/ ? grep { /^\d+$/ } ($1, $2) : ();
          my $line = 1 + (substr($s, 0, $start) =~ tr/\n//);
          for my $code (grep { $_ != 0 } @codes) {
            push @{$sites{"$here{$name}{$at} " . ($code + 0)}}, "$f:$line";
          }
        }
      }
    }
  }
  my $bad = 0;
  # A named errcode defined in two headers (one name, two values or one
  # value twice) is one name too many.
  my %defined;
  for my $f (sort grep { /\.h$/ } keys %text) {
    while ($text{$f} =~ /constexpr\s+(?:int|int32_t|uint32_t)\s+(k\w*?Err[A-Z0-9]\w*)\s*=/g) {
      my $line = 1 + (substr($text{$f}, 0, pos($text{$f})) =~ tr/\n//);
      push @{$defined{$1}}, "$f:$line";
    }
  }
  for my $name (sort keys %defined) {
    next if @{$defined{$name}} < 2;
    print "$name: defined at @{$defined{$name}}\n";
    $bad = 1;
  }
  # Named errcodes that nothing uses: defined, never named again.
  my $all = join("\n", map { $text{$_} } sort keys %text);
  for my $f (sort keys %text) {
    my $s = $text{$f};
    while ($s =~ /constexpr\s+(?:int|int32_t|uint32_t)\s+(k\w*?Err[A-Z0-9]\w*)\s*=\s*\d+\s*;/g) {
      my $name = $1;
      my $line = 1 + (substr($s, 0, pos($s)) =~ tr/\n//);
      my $uses = () = $all =~ /\b\Q$name\E\b/g;
      next if $uses > 1;
      print "$name: $f:$line is set nowhere\n";
      $bad = 1;
    }
  }
  my $order = sub { my ($s, $n) = split / /, $_[0]; sprintf("%s %09d", $s, $n) };
  for my $key (sort { $order->($a) cmp $order->($b) } keys %sites) {
    my %seen; my @at = grep { !$seen{$_}++ } @{$sites{$key}};
    next if @at < 2;
    my ($space, $code) = split / /, $key;
    print "$code ($space): @at\n";
    $bad = 1;
  }
  exit $bad;
  ' || status=1
exit $status
