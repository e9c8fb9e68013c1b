/*
 * Holds the SQL that builds the account database and hands it out as an ordered list of keyed
 * migrations. SchemaMigrations puts the script constants into a static array and returns a span
 * over it; two entries are instead generated on the first call, from one cleanup template and two
 * lists of message kinds. Later scripts build on earlier ones: some alter existing tables, others
 * repair rows already stored. The two constants after the function have the same key-and-script
 * form but stay out of the list, and they alter tables that the list has created.
 */
#include "core/store/schema.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace norvalet::store {
namespace {

// Every statement below is part of the file format: databases written by earlier builds are
// brought up to date by this same list, so names, declared types, defaults and the order of the
// entries never change. New schema goes into a new entry at the end.

constexpr std::string_view kV1 = R"sql(
CREATE TABLE account (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  userID BLOB NOT NULL,
  username TEXT NOT NULL,
  deviceID BLOB NOT NULL,
  serverURL TEXT NOT NULL,
  createdAt INTEGER NOT NULL
);

CREATE TABLE contact (
  userID BLOB NOT NULL PRIMARY KEY,
  username TEXT NOT NULL,
  ikSigPub BLOB NOT NULL,
  ikDhPub BLOB NOT NULL,
  pinnedAt INTEGER NOT NULL,
  verified BOOLEAN NOT NULL DEFAULT 0,
  verifiedAt INTEGER,
  note TEXT,
  dirVersion INTEGER,
  dirHead BLOB,
  identityChangedAt INTEGER
);

CREATE TABLE peerDevice (
  deviceID BLOB NOT NULL PRIMARY KEY,
  userID BLOB NOT NULL REFERENCES contact(userID) ON DELETE CASCADE,
  cert BLOB NOT NULL,
  platform INTEGER NOT NULL,
  spkID INTEGER,
  spkPub BLOB,
  spkExpiresAt INTEGER,
  fetchedAt INTEGER NOT NULL
);
CREATE INDEX idx_peerDevice_user ON peerDevice(userID);

CREATE TABLE conversation (
  convID BLOB NOT NULL PRIMARY KEY,
  kind INTEGER NOT NULL,
  peerUserID BLOB,
  title TEXT,
  pinned BOOLEAN NOT NULL DEFAULT 0,
  muted BOOLEAN NOT NULL DEFAULT 0,
  unreadCount INTEGER NOT NULL DEFAULT 0,
  lastActivityAt INTEGER NOT NULL,
  lastPreview TEXT,
  draft TEXT,
  readWatermark INTEGER NOT NULL DEFAULT 0,
  groupEpoch INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_conversation_activity ON conversation(pinned, lastActivityAt);

CREATE TABLE message (
  msgID BLOB NOT NULL PRIMARY KEY,
  convID BLOB NOT NULL REFERENCES conversation(convID) ON DELETE CASCADE,
  senderUserID BLOB NOT NULL,
  senderDeviceID BLOB NOT NULL,
  envID INTEGER,
  sentAt INTEGER NOT NULL,
  receivedAt INTEGER NOT NULL,
  kind TEXT NOT NULL,
  body TEXT,
  payload BLOB,
  state INTEGER NOT NULL,
  recalled BOOLEAN NOT NULL DEFAULT 0,
  replyTo BLOB,
  mentions TEXT,
  outgoing BOOLEAN NOT NULL,
  verified BOOLEAN NOT NULL DEFAULT 1
);
CREATE INDEX idx_message_conv_time ON message(convID, sentAt, msgID);

CREATE VIRTUAL TABLE messageFTS USING fts5(body, content='message', tokenize='trigram');
CREATE TRIGGER __messageFTS_ai AFTER INSERT ON message BEGIN
  INSERT INTO messageFTS(rowid, body) VALUES (new.rowid, new.body);
END;
CREATE TRIGGER __messageFTS_ad AFTER DELETE ON message BEGIN
  INSERT INTO messageFTS(messageFTS, rowid, body) VALUES ('delete', old.rowid, old.body);
END;
CREATE TRIGGER __messageFTS_au AFTER UPDATE ON message BEGIN
  INSERT INTO messageFTS(messageFTS, rowid, body) VALUES ('delete', old.rowid, old.body);
  INSERT INTO messageFTS(rowid, body) VALUES (new.rowid, new.body);
END;
INSERT INTO messageFTS(messageFTS) VALUES ('rebuild');

CREATE TABLE outbox (
  msgID BLOB NOT NULL PRIMARY KEY,
  convID BLOB NOT NULL,
  envelope BLOB NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  createdAt INTEGER NOT NULL,
  lastAttemptAt INTEGER,
  lastError TEXT
);
CREATE INDEX idx_outbox_created ON outbox(createdAt);

CREATE TABLE groupMember (
  convID BLOB NOT NULL REFERENCES conversation(convID) ON DELETE CASCADE,
  userID BLOB NOT NULL,
  joinedEpoch INTEGER NOT NULL,
  leftEpoch INTEGER,
  isAdmin BOOLEAN NOT NULL DEFAULT 0,
  PRIMARY KEY (convID, userID)
);

CREATE TABLE groupOp (
  convID BLOB NOT NULL,
  epoch INTEGER NOT NULL,
  bytes BLOB NOT NULL,
  verifiedAt INTEGER NOT NULL,
  PRIMARY KEY (convID, epoch)
);
)sql";

// blobID alone is the primary key, so a blob belongs to one message and a second row for the same
// blob is refused. Only msgID is a foreign key: deleting a conversation reaches its attachments
// through message, not through convID. idx_attachment_msg lets SQLite find the child rows of a
// deleted message without scanning the table. The cascade removes rows only; a file named by
// localPath is not touched by it.
constexpr std::string_view kV2Attachments = R"sql(
CREATE TABLE attachment (
  blobID BLOB NOT NULL PRIMARY KEY,
  msgID BLOB NOT NULL REFERENCES message(msgID) ON DELETE CASCADE,
  convID BLOB NOT NULL,
  idx INTEGER NOT NULL DEFAULT 0,
  name TEXT,
  mime TEXT,
  size INTEGER NOT NULL,
  chunks INTEGER NOT NULL,
  chunkSize INTEGER NOT NULL,
  localPath TEXT,
  state INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  updatedAt INTEGER NOT NULL
);
CREATE INDEX idx_attachment_state ON attachment(state, updatedAt);
CREATE INDEX idx_attachment_msg ON attachment(msgID);
)sql";

// The source columns carry no REFERENCES, so a favorite outlives the message and conversation it
// was taken from. favoriteFTS is an external-content index: it keeps the tokens but reads the text
// from favorite by rowid, so the triggers have to keep the two in step. The 'delete' command must
// be given the old title and body, because FTS5 works out from them which tokens to remove. That
// is why the update trigger deletes with the old values before it inserts the new ones.
constexpr std::string_view kV3Favorites = R"sql(
CREATE TABLE favorite (
  favID BLOB NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT,
  body TEXT,
  sourceMsgID BLOB,
  sourceConvID BLOB,
  sourceSenderID BLOB,
  sourceSentAt INTEGER,
  blobID BLOB,
  localPath TEXT,
  sizeBytes INTEGER,
  tags TEXT,
  createdAt INTEGER NOT NULL,
  updatedAt INTEGER NOT NULL
);
CREATE INDEX idx_favorite_created ON favorite(createdAt);

CREATE VIRTUAL TABLE favoriteFTS USING fts5(title, body, content='favorite', tokenize='trigram');
CREATE TRIGGER __favoriteFTS_ai AFTER INSERT ON favorite BEGIN
  INSERT INTO favoriteFTS(rowid, title, body) VALUES (new.rowid, new.title, new.body);
END;
CREATE TRIGGER __favoriteFTS_ad AFTER DELETE ON favorite BEGIN
  INSERT INTO favoriteFTS(favoriteFTS, rowid, title, body)
  VALUES ('delete', old.rowid, old.title, old.body);
END;
CREATE TRIGGER __favoriteFTS_au AFTER UPDATE ON favorite BEGIN
  INSERT INTO favoriteFTS(favoriteFTS, rowid, title, body)
  VALUES ('delete', old.rowid, old.title, old.body);
  INSERT INTO favoriteFTS(rowid, title, body) VALUES (new.rowid, new.title, new.body);
END;
INSERT INTO favoriteFTS(favoriteFTS) VALUES ('rebuild');
)sql";

// length() of a BLOB counts bytes, so the CHECK accepts a mek of exactly 32 bytes. momentPost has
// no foreign key to momentEpochKey, which lets a post be stored whether or not the key row for its
// epoch is there. The attachment, comment and like tables do reference the post and go with it.
// The two-column key of momentLike allows one like per user and post; a second insert is a
// conflict, even with another createdAt.
constexpr std::string_view kV4Moments = R"sql(
CREATE TABLE momentEpochKey (
  ownerUserID BLOB NOT NULL,
  epochID INTEGER NOT NULL,
  mek BLOB NOT NULL CHECK (length(mek) = 32),
  validFrom INTEGER NOT NULL,
  receivedAt INTEGER NOT NULL,
  PRIMARY KEY (ownerUserID, epochID)
);

CREATE TABLE momentPost (
  postID BLOB NOT NULL PRIMARY KEY,
  authorUserID BLOB NOT NULL,
  epochID INTEGER NOT NULL,
  createdAt INTEGER NOT NULL,
  text TEXT,
  payload BLOB,
  sigVerified BOOLEAN NOT NULL DEFAULT 0,
  fetchedAt INTEGER NOT NULL
);
CREATE INDEX idx_momentPost_time ON momentPost(createdAt, postID);

CREATE TABLE momentAttachment (
  blobID BLOB NOT NULL PRIMARY KEY,
  postID BLOB NOT NULL REFERENCES momentPost(postID) ON DELETE CASCADE,
  idx INTEGER NOT NULL DEFAULT 0,
  localPath TEXT,
  state INTEGER NOT NULL DEFAULT 0,
  w INTEGER,
  h INTEGER
);

CREATE TABLE momentComment (
  commentID BLOB NOT NULL PRIMARY KEY,
  postID BLOB NOT NULL REFERENCES momentPost(postID) ON DELETE CASCADE,
  commenterUserID BLOB NOT NULL,
  replyToCommentID BLOB,
  createdAt INTEGER NOT NULL,
  text TEXT,
  sigVerified BOOLEAN NOT NULL DEFAULT 0,
  attested BOOLEAN NOT NULL DEFAULT 0
);

CREATE TABLE momentLike (
  postID BLOB NOT NULL REFERENCES momentPost(postID) ON DELETE CASCADE,
  likerUserID BLOB NOT NULL,
  createdAt INTEGER NOT NULL,
  PRIMARY KEY (postID, likerUserID)
);

CREATE VIRTUAL TABLE momentPostFTS USING fts5(text, content='momentPost', tokenize='trigram');
CREATE TRIGGER __momentPostFTS_ai AFTER INSERT ON momentPost BEGIN
  INSERT INTO momentPostFTS(rowid, text) VALUES (new.rowid, new.text);
END;
CREATE TRIGGER __momentPostFTS_ad AFTER DELETE ON momentPost BEGIN
  INSERT INTO momentPostFTS(momentPostFTS, rowid, text) VALUES ('delete', old.rowid, old.text);
END;
CREATE TRIGGER __momentPostFTS_au AFTER UPDATE ON momentPost BEGIN
  INSERT INTO momentPostFTS(momentPostFTS, rowid, text) VALUES ('delete', old.rowid, old.text);
  INSERT INTO momentPostFTS(rowid, text) VALUES (new.rowid, new.text);
END;
INSERT INTO momentPostFTS(momentPostFTS) VALUES ('rebuild');
)sql";

// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default, and rows that
// already exist read as that default. Each conversation stored before this step therefore starts
// at 0.
constexpr std::string_view kV5ConversationClearWatermark = R"sql(
ALTER TABLE conversation ADD COLUMN clearedThroughEnvID INTEGER NOT NULL DEFAULT 0;
)sql";

// The row is optional: a contact without one simply has no entry here, so a join from contact has
// to be an outer join to keep such contacts. Inserting just the userID is enough, which gives
// starred = 0 and tags = '[]'. That default is text holding an empty list, so tags is never NULL.
constexpr std::string_view kV6ContactPreferences = R"sql(
CREATE TABLE contactPreference (
  userID BLOB NOT NULL PRIMARY KEY REFERENCES contact(userID) ON DELETE CASCADE,
  starred BOOLEAN NOT NULL DEFAULT 0,
  tags TEXT NOT NULL DEFAULT '[]'
);
)sql";

// The event IDs matched here are the ones the activity code writes: a comment's ID in lower-case
// hex, and "like:<post hex>:<liker hex>:<createdAt>" for a like.
constexpr std::string_view kV7MomentActivity = R"sql(
CREATE TABLE momentActivityMetadata (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabledAt INTEGER NOT NULL
);

CREATE TABLE momentActivityEvent (
  id TEXT NOT NULL PRIMARY KEY,
  postID BLOB NOT NULL REFERENCES momentPost(postID) ON DELETE CASCADE,
  actorUserID BLOB NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('comment', 'like')),
  commentID BLOB,
  text TEXT,
  createdAt INTEGER NOT NULL,
  isRead BOOLEAN NOT NULL DEFAULT 1,
  isNotifiable BOOLEAN NOT NULL DEFAULT 0
);
CREATE INDEX idx_momentActivity_post ON momentActivityEvent(postID);
CREATE INDEX idx_momentActivity_unread ON momentActivityEvent(isNotifiable, isRead);
CREATE INDEX idx_momentActivity_time ON momentActivityEvent(isNotifiable, createdAt, id);

CREATE TRIGGER momentActivity_comment_deleted AFTER DELETE ON momentComment BEGIN
  UPDATE momentActivityEvent SET isNotifiable = 0, isRead = 1, text = NULL
  WHERE id = lower(hex(old.commentID));
END;
CREATE TRIGGER momentActivity_like_deleted AFTER DELETE ON momentLike BEGIN
  UPDATE momentActivityEvent SET isNotifiable = 0, isRead = 1, text = NULL
  WHERE id = 'like:' || lower(hex(old.postID)) || ':' || lower(hex(old.likerUserID)) || ':' ||
             CAST(old.createdAt AS TEXT);
END;
)sql";

// isViewed defaults to 1, so a post entered without the flag counts as viewed and an unviewed one
// must be written with 0 explicitly. The CHECK together with the primary key limits
// momentFeedMetadata to a single row, and this script does not insert it. The index holds both
// columns, so a search for the unviewed post IDs can be answered from it alone.
constexpr std::string_view kV8MomentFeed = R"sql(
CREATE TABLE momentFeedMetadata (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  enabledAt INTEGER NOT NULL
);

CREATE TABLE momentFeedPost (
  postID BLOB NOT NULL PRIMARY KEY REFERENCES momentPost(postID) ON DELETE CASCADE,
  isViewed BOOLEAN NOT NULL DEFAULT 1
);
CREATE INDEX idx_momentFeed_viewed ON momentFeedPost(isViewed, postID);
)sql";

// controlOutbox mirrors outbox column for column and in the same order: queued control sends
// move across unchanged.
constexpr std::string_view kV9AttachmentViewSync = R"sql(
CREATE TABLE attachmentViewing (
  blobID BLOB NOT NULL PRIMARY KEY,
  localViewed BOOLEAN NOT NULL DEFAULT 0,
  remoteViewed BOOLEAN NOT NULL DEFAULT 0,
  announced BOOLEAN NOT NULL DEFAULT 1
);

CREATE TABLE attachmentViewSeen (
  msgID BLOB NOT NULL PRIMARY KEY
);

CREATE TABLE controlOutbox (
  msgID BLOB NOT NULL PRIMARY KEY,
  convID BLOB NOT NULL,
  envelope BLOB NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  createdAt INTEGER NOT NULL,
  lastAttemptAt INTEGER,
  lastError TEXT
);
)sql";

// Control messages once landed in the history like chat messages. The two cleanups take them
// out (their queued sends move to the control outbox, a copy already there wins) and recompute
// every preview from the newest message that is left. {kinds} is one of the two fixed lists.
constexpr std::string_view kControlCleanupTemplate = R"sql(
INSERT INTO controlOutbox (msgID, convID, envelope, attempts, createdAt, lastAttemptAt, lastError)
SELECT o.msgID, o.convID, o.envelope, o.attempts, o.createdAt, o.lastAttemptAt, o.lastError
FROM outbox o
WHERE o.msgID IN (SELECT msgID FROM message WHERE kind IN ({kinds}))
  AND o.msgID NOT IN (SELECT msgID FROM controlOutbox);
DELETE FROM outbox WHERE msgID IN (SELECT msgID FROM message WHERE kind IN ({kinds}));
DELETE FROM message WHERE kind IN ({kinds});
UPDATE conversation SET lastPreview = (
  SELECT CASE
    WHEN m.recalled <> 0 THEN '撤回了一条消息'
    WHEN m.body IS NOT NULL THEN m.body
    WHEN m.kind = 'image' THEN '[图片]'
    WHEN m.kind = 'voice' THEN '[语音]'
    WHEN m.kind = 'file' THEN '[文件]'
    ELSE NULL END
  FROM message m WHERE m.convID = conversation.convID
  ORDER BY m.sentAt DESC, m.msgID DESC LIMIT 1);
)sql";

// This is a piece of SQL, quotes and commas included, that is pasted between the parentheses of IN
// (...). Extending it would not help a database that has already recorded v10, since the step is
// not run there again; further kinds need a new entry, as v16 shows.
constexpr std::string_view kControlKindsV10 =
    "'receipt', 'typing', 'recall', 'groupMeta', 'momentsKey'";
// Repeats the five kinds of the first list and adds three. The repeated ones also catch rows of
// those kinds that were stored after v10 had run.
constexpr std::string_view kControlKindsV16 =
    "'receipt', 'typing', 'recall', 'groupMeta', 'momentsKey', 'profile', 'syncBump', "
    "'deviceAdded'";

// Fills the list into the three {kinds} places of the template. The text goes in as raw SQL
// without escaping, so pass only the constants above. With fmt::runtime the placeholders are
// checked when the call runs, not when it is compiled: an unknown name or a stray brace in the
// template throws fmt::format_error.
std::string ControlCleanup(std::string_view kinds) {
  // The order of the statements in the template matters. Copying and deleting the queued sends
  // both find their rows through message, so message has to be emptied last. Then the previews
  // follow: if a 'receipt' sent at 5 is removed and a text 'lunch' sent at 4 remains, the preview
  // becomes 'lunch'. Messages with equal sentAt are decided by the larger msgID, and a
  // conversation with no messages left gets NULL.
  return fmt::format(fmt::runtime(kControlCleanupTemplate), fmt::arg("kinds", kinds));
}

// An item is identified by domain and itemID together, so the same itemID may occur in several
// domains. payload may be NULL, while rev and dirty start at 0. syncCursor can hold only the row
// with id 1, and the script leaves it empty, so a reader must cope with no row at all.
constexpr std::string_view kV11AccountSync = R"sql(
CREATE TABLE syncItemState (
  domain INTEGER NOT NULL,
  itemID BLOB NOT NULL,
  rev INTEGER NOT NULL DEFAULT 0,
  dirty BOOLEAN NOT NULL DEFAULT 0,
  payload BLOB,
  updatedAt INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (domain, itemID)
);
CREATE INDEX index_syncItemState_on_dirty ON syncItemState(dirty);

CREATE TABLE syncCursor (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  since INTEGER NOT NULL DEFAULT 0
);
)sql";

// deviceID does not reference peerDevice. A name can be stored for a device that has no row there,
// and it stays when the peer device is deleted.
constexpr std::string_view kV12DeviceNames = R"sql(
CREATE TABLE deviceName (
  deviceID BLOB NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  updatedAt INTEGER NOT NULL DEFAULT 0
);
)sql";

// One row per user and kind. userID is not tied to contact, so the row can belong to someone who
// is not a contact and is not removed with one. blobID and retiredBlobID are separate columns, so
// a row can name a current and a retired blob at the same time.
constexpr std::string_view kV13ProfileAssets = R"sql(
CREATE TABLE profileAsset (
  userID BLOB NOT NULL,
  kind TEXT NOT NULL,
  blobID BLOB,
  descriptor BLOB,
  changedAt INTEGER NOT NULL DEFAULT 0,
  localPath TEXT,
  retiredBlobID BLOB,
  updatedAt INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (userID, kind)
);
)sql";

// Alters the table from v11, so it must come after that entry. The column has to be added before
// the index that names it.
constexpr std::string_view kV14SyncDeferred = R"sql(
ALTER TABLE syncItemState ADD COLUMN deferred BOOLEAN NOT NULL DEFAULT 0;
CREATE INDEX index_syncItemState_on_deferred ON syncItemState(deferred);
)sql";

// The path and the flag are independent: v18 sets thumbPath to NULL and leaves hasThumb as it was.
// Code must therefore expect hasThumb = 1 without a path.
constexpr std::string_view kV15AttachmentThumbnail = R"sql(
ALTER TABLE attachment ADD COLUMN thumbPath TEXT;
ALTER TABLE attachment ADD COLUMN hasThumb BOOLEAN NOT NULL DEFAULT 0;
)sql";

// Messages the account's other devices sent arrive through account sync and were once stored as
// incoming. A zero sender device is no device at all, so those rows keep their direction.
constexpr std::string_view kV17RepairSelfSyncDirection = R"sql(
UPDATE message SET outgoing = 1
WHERE outgoing = 0
  AND senderUserID = (SELECT userID FROM account WHERE id = 1)
  AND senderDeviceID <> X'00000000000000000000000000000000'
  AND senderDeviceID <> (SELECT deviceID FROM account WHERE id = 1);
)sql";

// A relative thumbnail path came from another device's file system and means nothing here.
// Absolute: "/...", a drive letter with a colon and a slash or backslash, or a UNC "\\...".
constexpr std::string_view kV18ClearForeignThumbPaths = R"sql(
UPDATE attachment SET thumbPath = NULL
WHERE thumbPath IS NOT NULL
  AND substr(thumbPath, 1, 1) <> '/'
  AND substr(thumbPath, 1, 2) <> '\\'
  AND NOT (substr(thumbPath, 1, 1) GLOB '[A-Za-z]'
           AND substr(thumbPath, 2, 1) = ':'
           AND substr(thumbPath, 3, 1) IN ('/', '\'));
)sql";

// The three-column key records each grant once; repeating the same owner, epoch and recipient is a
// conflict. Only the recipient is a foreign key, so deleting that contact removes the grants made
// to them, while ownerUserID need not be a contact.
constexpr std::string_view kV19MomentKeyGrants = R"sql(
CREATE TABLE momentKeyGrant (
  ownerUserID BLOB NOT NULL,
  epochID INTEGER NOT NULL,
  recipientUserID BLOB NOT NULL REFERENCES contact(userID) ON DELETE CASCADE,
  PRIMARY KEY (ownerUserID, epochID, recipientUserID)
);
)sql";

// Existing favorites get a NULL pin. favID in favoriteBlobDeletion has no REFERENCES, so the entry
// remains after the favorite itself is deleted. blobID is the key, which means a blob can be
// listed only once.
constexpr std::string_view kV20FavoritePins = R"sql(
ALTER TABLE favorite ADD COLUMN pin TEXT;
CREATE TABLE favoriteBlobDeletion (
  blobID BLOB PRIMARY KEY NOT NULL,
  favID BLOB NOT NULL
);
)sql";

}  // namespace

// The statics are built on the first call, and C++ makes that initialisation thread-safe. They
// live until the program ends, so a caller may keep the returned span.
std::span<const Migration> SchemaMigrations() {
  // Both generated scripts are static and stand before the array, so they exist when the entries
  // are built and last as long as the entries do.
  static const std::string v10 = ControlCleanup(kControlKindsV10);
  static const std::string v16 = ControlCleanup(kControlKindsV16);
  // Position decides what a script can rely on: v10 writes to controlOutbox from v9, v14 alters
  // the table of v11, and v18 needs the column of v15. The size is spelled out and must grow with
  // each new entry, because one initialiser too many does not compile.
  static const std::array<Migration, 20> migrations{{
      {"v1", kV1},
      {"v2-attachments", kV2Attachments},
      {"v3-favorites", kV3Favorites},
      {"v4-moments", kV4Moments},
      {"v5-conversation-clear-watermark", kV5ConversationClearWatermark},
      {"v6-contact-preferences", kV6ContactPreferences},
      {"v7-moment-activity", kV7MomentActivity},
      {"v8-moment-feed", kV8MomentFeed},
      {"v9-attachment-view-sync", kV9AttachmentViewSync},
      {"v10-control-history", v10},
      {"v11-account-sync", kV11AccountSync},
      {"v12-device-names", kV12DeviceNames},
      {"v13-profile-assets", kV13ProfileAssets},
      {"v14-sync-deferred", kV14SyncDeferred},
      {"v15-attachment-thumbnail", kV15AttachmentThumbnail},
      {"v16-control-rows-cleanup", v16},
      {"v17-repair-self-sync-direction", kV17RepairSelfSyncDirection},
      {"v18-clear-foreign-thumb-paths", kV18ClearForeignThumbPaths},
      {"v19-moment-key-grants", kV19MomentKeyGrants},
      {"v20-favorite-pins", kV20FavoritePins},
  }};
  return migrations;
}

// Shares the number 16 with "v16-control-rows-cleanup" but is a different key, so keys must be
// compared as whole strings. A const at namespace scope is local to its source file by default;
// the extern declaration in the included header is what makes this one visible elsewhere. Running
// the script twice would fail on the duplicate column, hence the recorded key.
const Migration kProfilePendingMigration{"v16-profile-pending", R"sql(
ALTER TABLE profileAsset ADD COLUMN pendingBlobID BLOB;
ALTER TABLE profileAsset ADD COLUMN pendingDescriptor BLOB;
ALTER TABLE profileAsset ADD COLUMN pendingChangedAt INTEGER NOT NULL DEFAULT 0;
)sql"};

// A metadata row that already exists reads 0 in the new column. Inserts that name only id and
// enabledAt keep working before and after this step, thanks to the default.
const Migration kMomentReminderMigration{"go-moment-reminder-ack", R"sql(
ALTER TABLE momentFeedMetadata ADD COLUMN reminderAcknowledgedAt INTEGER NOT NULL DEFAULT 0;
)sql"};

}  // namespace norvalet::store
