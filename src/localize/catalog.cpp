/*
 * Builds a three-level message table in memory (language, then category, then key, then text) on
 * first use and answers look-ups from that single instance. buildCatalog fills the table, and
 * theCatalog keeps it in a function-local static so the build runs only once. GetLocalizedStr,
 * CatalogKeys and Translatable::GetLocalizedStr all read through theCatalog. Texts come back with
 * their %NAME% placeholders untouched, and the caller replaces them. Every map level uses the
 * transparent std::less<> comparator, so std::string_view arguments can be searched without first
 * building a std::string.
 */
#include "localize/catalog.h"

#include <map>
#include <string>

#include "build_config.h"

namespace elvano::localize {
namespace {

using Category = std::map<std::string, std::string, std::less<>>;
using Language = std::map<std::string, Category, std::less<>>;
using Catalog = std::map<std::string, Language, std::less<>>;

// Each chained subscript uses std::map::operator[], which inserts an empty entry when the key is
// missing, so one assignment creates the language, category and key together. If the same key were
// assigned twice, the later text would silently replace the earlier one.
Catalog buildCatalog() {
  Catalog catalog;

  // Holds short snake_case codes for the JSON lines, not sentences, and covers only ERRORS and
  // INFO with part of the English keys (no FAILED, HELP, CANCELLED, CONFIG_EXISTS, END_MESSAGE,
  // FLAGS, INPUTS or CHOICES). Because "machine" is an available language, a look-up of one of
  // those keys here returns kUnknownText instead of falling back to English.
  Language& machine = catalog["machine"];
  machine["ERRORS"]["NEEDS_ROOT"] = "insufficient_permissions";
  machine["ERRORS"]["ARG_PARSE_ERROR"] = "arg_parse_error";
  machine["ERRORS"]["MISSING_IDUSER"] = "missing_iduser";
  machine["ERRORS"]["MISSING_PASSWORD"] = "missing_password";
  machine["ERRORS"]["MISSING_IDMAC"] = "missing_idmac";
  machine["ERRORS"]["INVALID_IDUSER"] = "invalid_iduser";
  machine["ERRORS"]["INVALID_PASSWORD"] = "invalid_password";
  machine["ERRORS"]["INVALID_IDMAC"] = "invalid_idmac";
  machine["ERRORS"]["GET_HOSTNAME_ERROR"] = "cant_get_hostname";
  machine["ERRORS"]["INPUT_READ_ERROR"] = "input_read_error";
  machine["ERRORS"]["CONF_FILE_NOT_FOUND"] = "conf_file_not_found";
  machine["ERRORS"]["INVALID_CREDENTIALS"] = "invalid_credentials";
  machine["ERRORS"]["MAC_REGISTER_ERROR"] = "machine_registration_error";
  machine["ERRORS"]["KEYS_SYNC_ERROR"] = "keys_sync_error";
  machine["ERRORS"]["EMPTY_USER_PATH"] = "empty_user_path";
  machine["ERRORS"]["DATA_DIR_CREATION_FAILED"] = "data_dir_creation_failed";
  machine["ERRORS"]["OTHER_REGISTRATION_IN_PROGRESS"] = "other_registration_in_progress";
  machine["ERRORS"]["MAC_CREDS_FILE_ERROR"] = "machine_credentials_file_error";
  machine["ERRORS"]["SSH_KEYS_FILE_ERROR"] = "ssh_keys_file_error";
  machine["ERRORS"]["CONFIG_LOAD_ERROR"] = "config_load_error";
  machine["ERRORS"]["CONFIG_SEND_ERROR"] = "config_send_error";
  // This is the only machine text that is a readable sentence with a placeholder, and it is
  // identical to the English one.
  machine["INFO"]["WELCOME"] = "Elvano registration utility - %VERSION%";
  machine["INFO"]["MACHINE_REGISTRATION"] = "ongoing_machine_registration";
  machine["INFO"]["OK"] = "success";
  machine["INFO"]["CANCELLED_CONFIG_EXISTS"] = "cancelled_conf_already_exists";
  machine["INFO"]["OVERWRITING_CONFIG"] = "overwriting_existing_conf";
  machine["INFO"]["WAITING_FOR_OTHER_REGISTRATION"] = "waiting_for_other_registration";
  machine["INFO"]["KEYS_SYNC"] = "ongoing_keys_sync";
  machine["INFO"]["LOADING_CONFIG"] = "loading_conf_file";
  machine["INFO"]["SENDING_CONFIG"] = "applying_conf";
  // Gives the same code as INFO OK, so a JSON reader sees "success" for both.
  machine["INFO"]["REGISTRATION_SUCCESS"] = "success";
  machine["INFO"]["REGISTER_SUCCESS_CONFIG_ERROR"] = "registration_success_config_failed";

  // English is the fullest language and the fallback for any name not in kAvailableLanguages. The
  // catalog test requires English and French to hold exactly the same (category, key) pairs, so a
  // key added here must also be added under fr.
  Language& en = catalog["en"];
  en["ERRORS"]["NEEDS_ROOT"] = "This program needs to be run as administrator";
  en["ERRORS"]["ARG_PARSE_ERROR"] = "Error while reading arguments";
  en["ERRORS"]["MISSING_IDUSER"] = "Missing Elvano account login";
  en["ERRORS"]["MISSING_PASSWORD"] = "Missing Elvano account password";
  en["ERRORS"]["MISSING_IDMAC"] = "Missing machine name";
  en["ERRORS"]["INVALID_IDUSER"] = "Invalid Elvano login";
  en["ERRORS"]["INVALID_PASSWORD"] = "Invalid Elvano password";
  en["ERRORS"]["INVALID_IDMAC"] = "Invalid machine name";
  en["ERRORS"]["GET_HOSTNAME_ERROR"] = "An error occurred while getting the hostname";
  en["ERRORS"]["INPUT_READ_ERROR"] = "An error occurred while reading your input";
  // OutputText replaces a single PlaceholderKey per record. Each text in this table carries at
  // most one placeholder: %FILE_PATH% here, and %VERSION%, %PROG_NAME%, %HOSTNAME% and
  // %CURRENT_HOSTNAME% elsewhere.
  en["ERRORS"]["CONF_FILE_NOT_FOUND"] = "Configuration file %FILE_PATH% does not exist";
  en["ERRORS"]["INVALID_CREDENTIALS"] = "Invalid credentials, please try again";
  en["ERRORS"]["MAC_REGISTER_ERROR"] = "An error occurred while registering your machine";
  en["ERRORS"]["KEYS_SYNC_ERROR"] = "An error occurred while syncing encryption keys";
  // Present in English and French but absent from the machine language.
  en["ERRORS"]["FAILED"] = "FAILED";
  en["ERRORS"]["EMPTY_USER_PATH"] = "Could not determine data directory";
  en["ERRORS"]["DATA_DIR_CREATION_FAILED"] = "Could not create Elvanosafe directories";
  en["ERRORS"]["OTHER_REGISTRATION_IN_PROGRESS"] =
      "Another registration is still in progress on this machine, stopped waiting for it";
  en["ERRORS"]["MAC_CREDS_FILE_ERROR"] = "Error while creating files for your machine";
  en["ERRORS"]["SSH_KEYS_FILE_ERROR"] = "Error while creating key files for your machine";
  en["ERRORS"]["CONFIG_LOAD_ERROR"] = "Error while reading your backup configuration file";
  en["ERRORS"]["CONFIG_SEND_ERROR"] = "Error while applying your backup configuration";
  en["INFO"]["WELCOME"] = "Elvano registration utility - %VERSION%";
  en["INFO"]["HELP"] = "Usage of %PROG_NAME%:";
  en["INFO"]["MACHINE_REGISTRATION"] = "Machine registration...";
  en["INFO"]["OK"] = "OK";
  en["INFO"]["CANCELLED"] = "Cancelled operation";
  en["INFO"]["CANCELLED_CONFIG_EXISTS"] =
      "Cancelled operation because a configuration already exists";
  // The letters in brackets are the same as this language's CHOICES YES and NO entries ("y" and
  // "n" here, "o" and "n" in French).
  en["INFO"]["CONFIG_EXISTS"] =
      "An Elvano configuration already exists on this machine. Overwrite? [y/N]";
  en["INFO"]["OVERWRITING_CONFIG"] = "Existing configuration will be replaced";
  en["INFO"]["WAITING_FOR_OTHER_REGISTRATION"] =
      "Another registration is in progress on this machine, waiting for it to finish";
  en["INFO"]["KEYS_SYNC"] = "Syncing encryption keys...";
  en["INFO"]["LOADING_CONFIG"] = "Loading backup configuration file...";
  en["INFO"]["SENDING_CONFIG"] = "Applying your backup configuration...";
  en["INFO"]["REGISTRATION_SUCCESS"] = "Your machine '%HOSTNAME%' is ready to back up with Elvano";
  // Adjacent literals merge into one character array, and a character array cannot be added to
  // kAdminUrl directly. Wrapping kAdminUrl in std::string gives operator+ a std::string operand.
  // The localize tests check that these closing texts end with kAdminUrl after the newline and
  // label.
  en["INFO"]["END_MESSAGE"] =
      "Your machine is now available on Elvanodesk administration interface where you'll be able "
      "to configure your backup.\nElvanodesk interface: " +
      std::string(build::kAdminUrl);
  en["INFO"]["REGISTER_SUCCESS_CONFIG_ERROR"] =
      "Your machine was successfully registered but your configuration couldn't be applied. Your "
      "machine is accessible on the Elvanodesk administration interface.\nElvanodesk interface: " +
      std::string(build::kAdminUrl);
  // Option descriptions for the help output; only English and French define FLAGS.
  en["FLAGS"]["IDUSER_DESC"] = "Your Elvano account login";
  en["FLAGS"]["PASSWORD_DESC"] =
      "Your Elvano account password, can be defined using environment variable ELVANO_PWD";
  en["FLAGS"]["IDMAC_DESC"] =
      "Creates a machine using this name, defaults to the current host name";
  en["FLAGS"]["CONF_DESC"] = "Path to a file containing an Elvano backup configuration";
  en["FLAGS"]["TARGET_DESC"] = "Set the machine as a backup destination";
  en["FLAGS"]["TYPE_DESC"] = "Defines what kind of machine we're on";
  en["FLAGS"]["CONTEXT_DESC"] = "Context in which this tool was launched";
  en["FLAGS"]["YES_DESC"] = "For scripts, answers yes to any confirmation";
  en["FLAGS"]["JSON_DESC"] =
      "Use machine readable output using JSON format, disabled interactive mode";
  en["FLAGS"]["HELP_DESC"] = "Display this help message";
  en["INPUTS"]["IDUSER"] = "Please enter your Elvano account login:";
  en["INPUTS"]["PASSWORD"] = "Please enter your Elvano account password:";
  en["INPUTS"]["READING_PWD_ENV"] = "Reading Elvano password from environment variable";
  en["INPUTS"]["IDMAC_WITH_DEFAULT"] =
      "Please enter the machine's name (leave empty to use '%CURRENT_HOSTNAME%'):";
  en["INPUTS"]["IDMAC_WITHOUT_DEFAULT"] = "Please enter the machine's name:";
  // The answer letters differ per language, so "yes" is "y" in English and "o" in French under the
  // same key.
  en["CHOICES"]["YES"] = "y";
  en["CHOICES"]["NO"] = "n";

  // Must hold the same keys as English, and its placeholders must keep the English token names,
  // because OutputText replaces placeholders by exact token text.
  Language& fr = catalog["fr"];
  fr["ERRORS"]["NEEDS_ROOT"] = "Ce programme doit être exécuté en tant qu'administrateur";
  fr["ERRORS"]["ARG_PARSE_ERROR"] =
      "Une erreur est survenue lors de la lecture des arguments de la commande";
  fr["ERRORS"]["MISSING_IDUSER"] = "L'identifiant du compte Elvano est manquant";
  fr["ERRORS"]["MISSING_PASSWORD"] = "Le mot de passe du compte Elvano est manquant";
  fr["ERRORS"]["MISSING_IDMAC"] = "Le nom de machine est manquant";
  fr["ERRORS"]["INVALID_IDUSER"] = "L'identifiant du compte Elvano est invalide";
  fr["ERRORS"]["INVALID_PASSWORD"] = "Le mot de passe du compte Elvano est invalide";
  fr["ERRORS"]["INVALID_IDMAC"] = "Le nom de machine est invalide";
  fr["ERRORS"]["GET_HOSTNAME_ERROR"] =
      "Une erreur est survenue en essayant de récupérer le nom d'hôte";
  fr["ERRORS"]["INPUT_READ_ERROR"] = "Une erreur est survenue lors de la lecture de votre entrée";
  fr["ERRORS"]["CONF_FILE_NOT_FOUND"] = "Le fichier de configuration %FILE_PATH% n'existe pas";
  fr["ERRORS"]["INVALID_CREDENTIALS"] = "Identifiants incorrects, veuillez réessayer";
  fr["ERRORS"]["MAC_REGISTER_ERROR"] =
      "Une erreur est survenue lors de l'enregistrement de votre machine";
  fr["ERRORS"]["KEYS_SYNC_ERROR"] =
      "Une erreur est survenue lors de la synchronisation des clés de chiffrement";
  fr["ERRORS"]["FAILED"] = "ECHEC";
  fr["ERRORS"]["EMPTY_USER_PATH"] = "Impossible de déterminer le répertoire de données";
  fr["ERRORS"]["DATA_DIR_CREATION_FAILED"] = "Impossible de créer les répertoires Elvanosafe";
  fr["ERRORS"]["OTHER_REGISTRATION_IN_PROGRESS"] =
      "Un autre enregistrement est toujours en cours sur cette machine, fin de l'attente";
  fr["ERRORS"]["MAC_CREDS_FILE_ERROR"] =
      "Erreur lors de la création des fichiers pour votre machine";
  fr["ERRORS"]["SSH_KEYS_FILE_ERROR"] =
      "Erreur lors de la création des fichiers clés pour votre machine";
  fr["ERRORS"]["CONFIG_LOAD_ERROR"] =
      "Erreur lors de la lecture du fichier de configuration de sauvegarde";
  fr["ERRORS"]["CONFIG_SEND_ERROR"] =
      "Erreur lors de l'application de votre configuration de sauvegarde";
  fr["INFO"]["WELCOME"] = "Utilitaire d'enregistrement Elvano - %VERSION%";
  fr["INFO"]["HELP"] = "Utilisation de %PROG_NAME% :";
  fr["INFO"]["MACHINE_REGISTRATION"] = "Enregistrement de la machine...";
  fr["INFO"]["OK"] = "OK";
  fr["INFO"]["CANCELLED"] = "Opération annulée";
  fr["INFO"]["CANCELLED_CONFIG_EXISTS"] = "Opération annulée car une configuration existe déjà";
  fr["INFO"]["CONFIG_EXISTS"] =
      "Une configuration Elvano existe déjà sur cette machine. Ecraser ? [o/N]";
  fr["INFO"]["OVERWRITING_CONFIG"] = "La configuration existante sera remplacée";
  fr["INFO"]["WAITING_FOR_OTHER_REGISTRATION"] =
      "Un autre enregistrement est en cours sur cette machine, attente de sa fin";
  fr["INFO"]["KEYS_SYNC"] = "Synchronisation des clés de chiffrement...";
  fr["INFO"]["LOADING_CONFIG"] = "Chargement du fichier de configuration de sauvegarde...";
  fr["INFO"]["SENDING_CONFIG"] = "Application de votre configuration de sauvegarde...";
  fr["INFO"]["REGISTRATION_SUCCESS"] =
      "Votre machine '%HOSTNAME%' est prête à sauvegarder avec Elvano";
  fr["INFO"]["END_MESSAGE"] =
      "Votre machine est désormais disponible sur l'interface d'administration Elvanodesk où vous "
      "pourrez y configurer votre sauvegarde.\nInterface Elvanodesk : " +
      std::string(build::kAdminUrl);
  fr["INFO"]["REGISTER_SUCCESS_CONFIG_ERROR"] =
      "Votre machine a été enregistrée avec succès mais votre configuration n'a pas pu être "
      "appliquée. Votre machine est accessible sur l'interface d'administration "
      "Elvanodesk.\nInterface Elvanodesk : " +
      std::string(build::kAdminUrl);
  fr["FLAGS"]["IDUSER_DESC"] = "L'identifiant de votre compte Elvano";
  fr["FLAGS"]["PASSWORD_DESC"] =
      "Le mot de passe de votre compte Elvano, peut être défini avec la variable d'environnement "
      "ELVANO_PWD";
  fr["FLAGS"]["IDMAC_DESC"] =
      "Créé une machine avec ce nom, utilise le nom d'hôte courant par défaut";
  fr["FLAGS"]["CONF_DESC"] =
      "Chemin vers un fichier contenant une configuration de sauvegarde Elvano";
  fr["FLAGS"]["TARGET_DESC"] = "Configure la machine en tant que destination de sauvegarde";
  fr["FLAGS"]["TYPE_DESC"] = "Définit le type de machine sur laquelle on s'installe";
  fr["FLAGS"]["CONTEXT_DESC"] = "Contexte dans lequel cet outil a été lancé";
  fr["FLAGS"]["YES_DESC"] = "Pour les scripts, répond oui à toutes les confirmations";
  fr["FLAGS"]["JSON_DESC"] =
      "Utilise une sortie au format JSON qui sera lisible par une machine, désactive le mode "
      "interactif";
  fr["FLAGS"]["HELP_DESC"] = "Affiche ce message d'aide";
  fr["INPUTS"]["IDUSER"] = "Veuillez entrer l'identifiant du compte Elvano :";
  fr["INPUTS"]["PASSWORD"] = "Veuillez entrer le mot de passe du compte Elvano :";
  fr["INPUTS"]["READING_PWD_ENV"] =
      "Lecture du mot de passe Elvano depuis la variable d'environnement";
  fr["INPUTS"]["IDMAC_WITH_DEFAULT"] =
      "Veuillez entrer le nom de la machine (laissez vide pour utiliser '%CURRENT_HOSTNAME%') :";
  fr["INPUTS"]["IDMAC_WITHOUT_DEFAULT"] = "Veuillez entrer le nom de la machine :";
  fr["CHOICES"]["YES"] = "o";
  fr["CHOICES"]["NO"] = "n";
  // The map is returned by value; it initialises the static in theCatalog.
  return catalog;
}

// Filled once, before the run begins; read-only afterwards.
const Catalog& theCatalog() {
  // A function-local static is initialised on the first call, and since C++11 that initialisation
  // happens once even if threads race. Every later call returns the same object.
  static const Catalog catalog = buildCatalog();
  return catalog;
}

}  // namespace

// Scans the three entries of kAvailableLanguages and compares exact, case-sensitive text, so "FR",
// "de" and "" are all unavailable.
bool languageIsAvailable(std::string_view language) {
  for (const char* available : kAvailableLanguages) {
    if (language == available) return true;
  }
  return false;
}

// Resolves language, then category, then key, and returns kUnknownText at the first level that
// misses. Only the language level has a fallback.
std::string GetLocalizedStr(std::string_view language, std::string_view category,
                            std::string_view element) {
  const Catalog& catalog = theCatalog();
  // Falls back to "en" only for a language that is not available. For example, "de" with ERRORS
  // MISSING_IDMAC gives "Missing machine name", and "FR" with CHOICES YES gives "y". "machine" and
  // "fr" never fall back, even for keys they lack.
  const auto lang = catalog.find(languageIsAvailable(language) ? language : "en");
  // All three listed languages are built, so this miss only happens if kAvailableLanguages names a
  // language that buildCatalog never fills.
  if (lang == catalog.end()) return kUnknownText;
  const auto cat = lang->second.find(category);
  if (cat == lang->second.end()) return kUnknownText;
  const auto text = cat->second.find(element);
  if (text == cat->second.end()) return kUnknownText;
  // Returns by value, so callers such as OutputText::GetText can replace placeholders and trim the
  // text without touching the shared catalog.
  return text->second;
}

// Unlike GetLocalizedStr, this does no fallback, so "de" yields an empty vector. Both map levels
// are ordered, so the pairs come out sorted by category and then by key, which is the order
// std::set_difference in the catalog test relies on.
std::vector<std::pair<std::string, std::string>> CatalogKeys(std::string_view language) {
  std::vector<std::pair<std::string, std::string>> keys;
  const Catalog& catalog = theCatalog();
  const auto lang = catalog.find(language);
  if (lang == catalog.end()) return keys;
  for (const auto& [category, texts] : lang->second) {
    for (const auto& text : texts) keys.emplace_back(category, text.first);
  }
  return keys;
}

// The localize:: qualification is needed because an unqualified GetLocalizedStr inside this member
// would name the member itself, which takes no arguments.
std::string Translatable::GetLocalizedStr() const {
  return localize::GetLocalizedStr(Language, Category, Element);
}

}  // namespace elvano::localize
